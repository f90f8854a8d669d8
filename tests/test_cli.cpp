#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <thread>

#include "RecordingHost.h"
#include "TempFolder.h"

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs `program` in `cwd` with `args`, without a display; stdout and stderr are pipes.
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
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv{const_cast<char*>(program)};
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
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

// Every file below `folder` with its size and modification time.
std::string Snapshot(const std::string& folder) {
    std::string shot;
    for (const std::string& name : ListNames(folder)) {
        struct stat st {};
        ::lstat((folder + "/" + name).c_str(), &st);
        shot += name + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_nsec) +
                "\n";
        if (S_ISDIR(st.st_mode)) {
            shot += Snapshot(folder + "/" + name);
        }
    }
    return shot;
}

// dorvalex-cli running in the background, its stderr going to a file that the test reads.
class BackgroundCli {
public:
    BackgroundCli(const std::string& cwd, std::vector<std::string> args, std::string errFile)
        : m_errFile(std::move(errFile)) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int err = ::open(m_errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            if (::chdir(cwd.c_str()) != 0) {
                ::_exit(127);
            }
            std::vector<char*> argv{const_cast<char*>(DORVALEX_CLI)};
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(DORVALEX_CLI, argv.data());
            ::_exit(127);
        }
    }
    ~BackgroundCli() { Stop(); }
    std::string Err() const { return ReadFile(m_errFile); }
    // Waits until stderr holds `text`; false after `seconds`.
    bool Says(const std::string& text, int seconds = 20) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Err().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // SIGTERM; the exit status.
    int Stop() {
        if (m_pid <= 0) {
            return m_status;
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

private:
    std::string m_errFile;
    pid_t m_pid = -1;
    int m_status = -1;
};

bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        MakeFolder(dir / "B");
        WriteFile(dir / "CONFIG.TQ",
                  "{PDF,DOC}{" + (dir / "A") + "}\r\n{pdf,TXT}{" + (dir / "B") + "}\r\n");
        for (const char* name : {"b.pdf", "A.PDF", "c.doc", "d.txt", "e.jpg"}) {
            WriteFile(dir / ("in/" + std::string(name)), std::string(1000, 'x'));
        }
    }
    TempFolder dir;
};

}  // namespace

TEST_F(CliTest, BadInputGivesStatusTwoWithTheWindowsText) {
    MakeFolder(dir / "empty-rules");
    WriteFile(dir / "empty-rules/CONFIG.TQ", "");
    MakeFolder(dir / "rules-folder");
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {dir.path(), {}, "Error, you must specify the folder to sort!"},
        {dir.path(), {"   "}, "Error, you must specify the folder to sort!"},
        {dir / "empty-rules", {dir / "in"}, "Error, you must specify the files extension to use"},
        {dir / "A", {dir / "in"}, "Error, you must specify the files extension to use"},
        {dir.path(), {"--rules", dir / "missing.tq", "in"}, "missing.tq was not found."},
        {dir.path(), {"--rules", dir / "rules-folder", "in"}, "was denied"},
        {dir.path(), {"--frobnicate", "in"}, "unknown option '--frobnicate'"},
        {dir.path(), {"--rules"}, "needs a file"},
        {dir.path(), {"in", "other"}, "one folder only"},
        {dir.path(), {"--watch"}, "Error, you must specify the folder to sort!"},
    };
    for (const Case& c : cases) {
        const Result r = RunCli(c.cwd, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Snapshot(dir / "in").empty(), false);
    EXPECT_EQ(ListNames(dir / "A"), std::vector<std::string>{});
}

TEST_F(CliTest, HelpAndVersion) {
    const Result help = RunCli(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: dorvalex-cli"), std::string::npos);
    const Result version = RunCli(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("dorvalex-cli ", 0), 0u);
}

TEST_F(CliTest, ADryRunTouchesNothingAndListsWhatTheRunDoes) {
    const std::string before = Snapshot(dir.path());
    const Result dry = RunCli(dir.path(), {"--dry-run", "in"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_EQ(dry.out, "move in/A.PDF -> " + (dir / "A/A.PDF") + "\n" + "move in/b.pdf -> " +
                           (dir / "A/b.pdf") + "\n" + "move in/c.doc -> " + (dir / "A/c.doc") +
                           "\n" + "move in/d.txt -> " + (dir / "B/d.txt") + "\n");
    const Result real = RunCli(dir.path(), {"in"});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(ListNames(dir / "A"), (std::vector<std::string>{"A.PDF", "b.pdf", "c.doc"}));
    EXPECT_EQ(ListNames(dir / "B"), std::vector<std::string>{"d.txt"});
    EXPECT_EQ(ListNames(dir / "in"), std::vector<std::string>{"e.jpg"});

    const Result copy = RunCli(dir.path(), {"--copy", "--dry-run", "in"});
    EXPECT_EQ(copy.out, "");  // nothing matches any more
}

// The plan and the run agree file by file, in order, also where rules overlap.
TEST(PlanRunTest, ThePlanIsTheOrderOfTheRun) {
    for (BOOL keep : {FALSE, TRUE}) {
        TempFolder dir;
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        MakeFolder(dir / "B");
        for (const char* name : {"z.pdf", "B.PDF", "a.Pdf", "x.doc", "y.txt"}) {
            WriteFile(dir / ("in/" + std::string(name)), name);
        }
        class Recorder : public RecordingHost {
        public:
            void OnFileTransferred(const CString& s, const CString& t,
                                   const TransferResult&) override {
                done.push_back(s.str() + " -> " + t.str());
            }
            std::vector<std::string> done;
        } host;
        host.AddRule("PDF,DOC,PDF", dir / "A");
        host.AddRule("pdf,TXT", dir / "B");
        host.m_strSourceFolder = dir / "in";
        host.m_bKeepOriginals = keep;
        std::vector<std::string> planned;
        for (const PlannedTransfer& t : host.PlanRun()) {
            planned.push_back(t.strSource.str() + " -> " + t.strTarget.str());
        }
        host.controls.source = dir / "in";
        host.controls.keep = keep;
        host.OnBnClickedExecute();
        EXPECT_EQ(planned, host.done) << "keep " << keep;
        EXPECT_EQ(planned.size(), keep ? 11u : 5u);
    }
}

TEST_F(CliTest, PlainLinesInAPipeAndAProgressBarOnATerminal) {
    const Result piped = RunCli(dir.path(), {"--copy", "in"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);
    EXPECT_NE(piped.err.find("Copy files PDF in " + (dir / "A") + "\n"), std::string::npos);
    EXPECT_NE(piped.err.find("Copy files TXT in " + (dir / "B") + "\n"), std::string::npos);
    EXPECT_NE(piped.err.find("Copied 6 files, 5.9 KiB, 0 failed"), std::string::npos) << piped.err;

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0) {
            ::_exit(127);
        }
        ::execl(DORVALEX_CLI, DORVALEX_CLI, "in", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string terminal;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the child has gone
        }
        terminal.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(terminal.find("\r["), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("4/4 files"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("Move files"), std::string::npos);
    EXPECT_NE(terminal.find("Moved 4 files"), std::string::npos) << terminal;
}

TEST_F(CliTest, CopyFailuresGiveStatusOneAndTheirCause) {
    WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "missing") + "}\r\n");
    const Result r = RunCli(dir.path(), {"--quiet", "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dorvalex-cli: cannot move in/A.PDF to " + (dir / "missing/A.PDF") +
                         ": No such file or directory\ndorvalex-cli: cannot move in/b.pdf to " +
                         (dir / "missing/b.pdf") + ": No such file or directory\n");
    EXPECT_EQ(ListNames(dir / "in").size(), 5u);
}

TEST_F(CliTest, AWatchStopsOnSigtermWithinASecondAndNoFileHalfMoved) {
    const std::string big(4 << 20, 'z');
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0) {
            ::_exit(127);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(DORVALEX_CLI, DORVALEX_CLI, "--watch", "in", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The watch is up once a new file gets sorted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; ListNames(dir / "A").empty(); ++i) {
        if (i % 50 == 0) {
            WriteFile(dir / ("in/probe" + std::to_string(i) + ".pdf"), "x");
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Written aside and renamed in, so the run meets 60 whole files at once.
    MakeFolder(dir / "staging");
    for (int i = 0; i < 60; ++i) {
        WriteFile(dir / ("staging/big" + std::to_string(i) + ".pdf"), big);
    }
    for (int i = 0; i < 60; ++i) {
        const std::string name = "/big" + std::to_string(i) + ".pdf";
        std::rename((dir / "staging").append(name).c_str(), (dir / "in").append(name).c_str());
    }
    // Stop it while it works on the burst.
    const std::size_t probes = ListNames(dir / "A").size();
    for (int i = 0; i < 500 && ListNames(dir / "A").size() < probes + 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto sent = std::chrono::steady_clock::now();
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "big" + std::to_string(i) + ".pdf";
        const bool atSource = Exists(dir / ("in/" + name));
        // A file created after the PDF rule's scan is taken by the second rule ("pdf").
        const std::string target = dir / ((Exists(dir / ("B/" + name)) ? "B/" : "A/") + name);
        const bool atTarget = Exists(target);
        ASSERT_TRUE(atSource || atTarget) << name;
        if (atSource) {
            EXPECT_EQ(ReadFile(dir / ("in/" + name)), big) << name;
        }
        if (atTarget) {
            EXPECT_EQ(ReadFile(target), big) << name;
        }
    }
    for (const char* sub : {"A", "B"}) {
        for (const std::string& name : ListNames(dir / sub)) {
            EXPECT_EQ(name.find(".dorvalex-"), std::string::npos) << name;
        }
    }
}

// Two watches that move files into each other's folder (a user's mistake) slow down instead
// of spinning, and say why.
TEST_F(CliTest, TwoWatchesPointingAtEachOtherBackOff) {
    MakeFolder(dir / "X");
    MakeFolder(dir / "Y");
    WriteFile(dir / "x.tq", "{PDF}{" + (dir / "Y") + "}\r\n");
    WriteFile(dir / "y.tq", "{PDF}{" + (dir / "X") + "}\r\n");
    WriteFile(dir / "X/a.pdf", "ping");
    BackgroundCli a(dir.path(), {"--watch", "--rules", "x.tq", "X"}, dir / "a.err");
    BackgroundCli b(dir.path(), {"--watch", "--rules", "y.tq", "Y"}, dir / "b.err");
    EXPECT_TRUE(a.Says("seems to move files back")) << a.Err();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
    // Without the pause each would have moved the file thousands of times by now.
    EXPECT_LT(Count(a.Err(), "Move files PDF"), 15u) << a.Err();
    EXPECT_TRUE(Exists(dir / "X/a.pdf") || Exists(dir / "Y/a.pdf"));
}

TEST_F(CliTest, AWatchSaysWhenItsFolderGoesAndSortsItWhenItComesBack) {
    BackgroundCli watch(dir.path(), {"--watch", "in"}, dir / "watch.err");
    ASSERT_TRUE(watch.Says("Watching in (1 folders), rules from CONFIG.TQ")) << watch.Err();
    ASSERT_TRUE(WaitForFile(dir / "A/b.pdf"));  // what was there is sorted at the start
    ASSERT_EQ(std::rename((dir / "in").c_str(), (dir / "old").c_str()), 0);
    ASSERT_TRUE(watch.Says("in was renamed or deleted; waiting for it to come back"))
        << watch.Err();
    MakeFolder(dir / "in");
    ASSERT_TRUE(watch.Says("in is back; watching it again")) << watch.Err();
    WriteFile(dir / "in/new.pdf", "x");
    EXPECT_TRUE(WaitForFile(dir / "A/new.pdf"));
    EXPECT_EQ(watch.Stop(), 0);
}

#ifdef DORVALEX_WITH_WINDOW_BUILT
// The window program in batch mode without a display: boxes go to stderr, the run always ends,
// and the exit status tells whether a box reported an error.
TEST_F(CliTest, TheWindowProgramRunsABatchWithoutADisplay) {
    const std::string window = DORVALEX_BUILD_DIR "/dorvalex";
    const std::string rules =
        "{PDF}{" + (dir / "missing") + "}\n# kept as written\n\x1a{OLD}{/after the end mark}\n";
    WriteFile(dir / "CONFIG.TQ", rules);
    ::chmod((dir / "CONFIG.TQ").c_str(), 0444);
    Result r = RunProgram(window.c_str(), dir.path(), {"in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Copy error: Error during copy of file in/A.PDF in the folder " +
                         (dir / "missing/A.PDF")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(dir / "CONFIG.TQ"), rules);  // unchanged table: not rewritten
    EXPECT_EQ(ListNames(dir / "in").size(), 5u);

    // An input error would leave the dialog open for a person: here it ends the run.
    r = RunProgram(window.c_str(), dir.path(), {""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error, you must specify the folder to sort!"), std::string::npos);

    MakeFolder(dir / "missing");
    r = RunProgram(window.c_str(), dir.path(), {"in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListNames(dir / "missing"), (std::vector<std::string>{"A.PDF", "b.pdf"}));

    // Without a display and without arguments there is no window to show: one sentence.
    r = RunProgram(window.c_str(), dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dorvalex-cli FOLDER"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << r.err;
}
#endif

TEST(InstallTest, InstallsEveryFileIntoAPrefix) {
    TempFolder prefix;
    const std::string command =
        "cmake --install '" DORVALEX_BUILD_DIR "' --prefix '" + prefix.path() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const char* files[] = {
        "bin/dorvalex-cli",
        "share/man/man1/dorvalex-cli.1",
        "lib/systemd/user/dorvalex-watch@.service",
#ifdef DORVALEX_WITH_WINDOW_BUILT
        "bin/dorvalex",
        "share/man/man1/dorvalex.1",
        "share/applications/dorvalex.desktop",
        "share/icons/hicolor/16x16/apps/dorvalex.png",
        "share/icons/hicolor/24x24/apps/dorvalex.png",
        "share/icons/hicolor/32x32/apps/dorvalex.png",
        "share/icons/hicolor/48x48/apps/dorvalex.png",
#endif
    };
    for (const char* file : files) {
        EXPECT_TRUE(Exists(prefix / file)) << file;
    }
    EXPECT_NE(ReadFile(prefix / "lib/systemd/user/dorvalex-watch@.service")
                  .find("ExecStart=" + (prefix / "bin/dorvalex-cli") + " --watch"),
              std::string::npos);
#ifdef DORVALEX_WITH_WINDOW_BUILT
    const std::string validate =
        "desktop-file-validate '" + (prefix / "share/applications/dorvalex.desktop") + "'";
    EXPECT_EQ(std::system(validate.c_str()), 0);
#endif
}
