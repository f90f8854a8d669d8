// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What a program run by a test said and returned.
struct Result {
    int status = -1;
    std::string out, err;
};

// In a forked child: becomes `program` with `args`, run in `cwd` without a display.
[[noreturn]] void ExecIn(const std::string& cwd, const char* program,
                         std::vector<std::string> args);

// Runs `program` in `cwd` with `args`, without a display; stdout and stderr are pipes.
Result RunProgram(const char* program, const std::string& cwd, std::vector<std::string> args);

// The command-line tool of this build.
Result RunCli(const std::string& cwd, std::vector<std::string> args);

// Runs `command` with sh, stderr joined to stdout (in `out`); its exit status, -1 if killed.
int Shell(const std::string& command, std::string* out = nullptr);

std::string Base64Decode(const std::string& text);

// dorvalex-cli running in the background, its stderr going to a file that the test reads (and
// stdout to that file's name with ".out").
class BackgroundCli {
public:
    // `wrapper`, when given, is a command that runs the tool with its arguments.
    BackgroundCli(const std::string& cwd, std::vector<std::string> args, std::string errFile,
                  const std::vector<std::string>& wrapper = {});
    ~BackgroundCli() { Stop(); }
    BackgroundCli(const BackgroundCli&) = delete;
    BackgroundCli& operator=(const BackgroundCli&) = delete;
    pid_t Pid() const { return m_pid; }
    std::string Err() const;
    std::string Out() const;
    // Waits until stderr holds `text`; false after `seconds`.
    bool Says(const std::string& text, int seconds = 20) const;
    // SIGTERM; the exit status.
    int Stop();

private:
    std::string m_errFile;
    pid_t m_pid = -1;
    int m_status = -1;
};

// Waits until `path` exists; false after `seconds`.
bool WaitForFile(const std::string& path, int seconds = 20);

// How often `what` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& what);
