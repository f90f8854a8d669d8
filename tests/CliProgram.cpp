// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "TempFolder.h"

// Runs programs for tests as child processes and collects their output and exit status. RunProgram
// and BackgroundCli fork, redirect the child's stdout and stderr, and let ExecIn replace the
// child; RunProgram reads pipes until the end, while BackgroundCli leaves files that the test
// polls with Says until Stop. A child that cannot enter its folder or be executed leaves through
// _exit with 127, so it does not run the test process's exit handlers.
void ExecIn(const std::string& cwd, const char* program, std::vector<std::string> args) {
    if (::chdir(cwd.c_str()) != 0) {
        ::_exit(127);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_RUNTIME_DIR");  // as under cron or ssh without a session
    // The array points into `program` and `args`, which must stay unchanged until execv.
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
}

Result RunProgram(const char* program, const std::string& cwd, std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ExecIn(cwd, program, std::move(args));
    }
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Both pipes are polled together: reading one to its end first could block a child that has
    // filled the other. The parent closed its write ends above, as a pipe reports its end only
    // when no writer is left.
    int open = 2;
    // The 30 seconds count from the last output, not from the start, and limit only the reading;
    // waitpid below still waits for the child.
    while (open > 0 && ::poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // POLLHUP may come with data still in the pipe, so reading goes on until read returns
            // 0.
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    // poll skips a negative descriptor, so the finished pipe no longer wakes the
                    // loop.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result RunCli(const std::string& cwd, std::vector<std::string> args) {
    return RunProgram(DORVALEX_CLI, cwd, std::move(args));
}

int Shell(const std::string& command, std::string* out) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    std::string text;
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        text.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    if (out != nullptr) {
        *out = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gathers 6 bits per character and emits a byte once 8 are there. For "TWFu", T (19) and W (22)
// give 1238 in 12 bits; shifted right by 4 that is 77, "M", and 4 bits stay for the next byte.
// Padding or a line break ends the decoding.
std::string Base64Decode(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || at == nullptr) {
            break;
        }
        value = (value << 6) | static_cast<unsigned>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

BackgroundCli::BackgroundCli(const std::string& cwd, std::vector<std::string> args,
                             std::string errFile, const std::vector<std::string>& wrapper)
    : m_errFile(std::move(errFile)) {
    m_pid = ::fork();
    if (m_pid == 0) {
        // Opened before ExecIn changes the folder, so a relative name means the same file to the
        // child and to Err.
        const int err = ::open(m_errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const int out = ::open((m_errFile + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        if (wrapper.empty()) {
            ExecIn(cwd, DORVALEX_CLI, std::move(args));
        }
        // ExecIn supplies the program name itself, so only what follows it is built here: wrapper
        // {"/bin/w", "-x"} and args {"a"} run as /bin/w -x tool a. execv searches no PATH, so
        // wrapper[0] must be a path.
        args.insert(args.begin(), DORVALEX_CLI);
        args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
        ExecIn(cwd, wrapper[0].c_str(), std::move(args));
    }
}

std::string BackgroundCli::Err() const {
    return ReadFile(m_errFile);
}

std::string BackgroundCli::Out() const {
    return ReadFile(m_errFile + ".out");
}

// Reads the whole file anew each time; before the child has created it, it reads as empty and the
// wait goes on.
bool BackgroundCli::Says(const std::string& text, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Err().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int BackgroundCli::Stop() {
    if (m_pid <= 0) {
        return m_status;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Makes a second Stop, such as the destructor's, return the saved status instead of signalling
    // a process id that may have been reused.
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

// Tells only that the name exists, not that its content is complete.
bool WaitForFile(const std::string& path, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!Exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}
