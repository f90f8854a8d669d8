// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "CliProgram.h"
#include "RecordingHost.h"
#include "TempFolder.h"

namespace {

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

TEST_F(CliTest, EachExitStatusAndAMessageNamingPathAndCause) {
    MakeFolder(dir / "empty-rules");
    WriteFile(dir / "empty-rules/CONFIG.TQ", "");
    MakeFolder(dir / "rules-folder");
    MakeFolder(dir / "no-rules");
    WriteFile(dir / "a-file", "x");
    MakeFolder(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0);
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {dir.path(), {}, 2, "no folder to sort"},
        {dir.path(), {"   "}, 2, "cannot sort '   ': not found"},
        {dir.path(), {"Nope"}, 2, "cannot sort Nope: not found"},
        {dir.path(), {"a-file"}, 2, "cannot sort a-file: not a folder"},
        {dir / "empty-rules", {dir / "in"}, 2, "CONFIG.TQ holds no rules"},
        {dir.path(), {"--rules", dir / "missing.tq", "in"}, 2, "missing.tq: not found"},
        {dir.path(), {"--rules", dir / "rules-folder", "in"}, 2, "rules-folder: is a folder"},
        {dir.path(), {"--frobnicate", "in"}, 2, "unknown or ambiguous option '--frobnicate'"},
        {dir.path(), {"-x", "in"}, 2, "unknown option '-x'"},
        {dir.path(), {"--rules"}, 2, "option '--rules' needs a value"},
        {dir.path(), {"--copy=yes", "in"}, 2, "option '--copy' takes no value"},
        {dir.path(), {"--on-conflict=merge", "in"}, 2, "rename, replace or skip"},
        {dir.path(), {"in", "other"}, 2, "one folder only"},
        {dir.path(), {"--watch"}, 2, "no folder to sort"},
        {dir.path(), {"-n", "in"}, 0, ""},
    };
    for (const Case& c : cases) {
        const Result r = RunCli(c.cwd, c.args);
        EXPECT_EQ(r.status, c.status) << c.message << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // An unreadable folder, for a user who may not read it.
    ::chmod(dir.path().c_str(), 0755);
    const std::string cli = ReachableByAll(DORVALEX_CLI, dir / "bin");
    const int status = RunAsNobody([&] {
        const Result r =
            RunProgram(cli.c_str(), dir.path(), {"--rules", dir / "CONFIG.TQ", dir / "locked"});
        return r.status == 2 && r.err.find("permission denied") != std::string::npos ? 0 : 1;
    });
    ::chmod((dir / "locked").c_str(), 0755);
    if (status >= 0) {
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(ListNames(dir / "A"), std::vector<std::string>{});
}

TEST_F(CliTest, HelpVersionAndTheOptionConventions) {
    const Result help = RunCli(dir.path(), {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: dorvalex-cli"), std::string::npos);
    for (const char* option :
         {"--dry-run", "--copy", "--rules", "--on-conflict", "--no-create-folders", "--watch",
          "--check", "--json", "--verbose", "--quiet", "--help", "--version", "-n,", "-v,", "-q,",
          "-h,", "-V,"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const Result version = RunCli(dir.path(), {"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("dorvalex-cli ", 0), 0u);

    // Bundled short options, unique prefixes, --opt=value, and -- before a folder named "-x".
    MakeFolder(dir / "-x");
    WriteFile(dir / "-x/a.pdf", "x");
    const std::string before = Snapshot(dir.path());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-nq", "in"},
                                               {"--dry", "--on-c=skip", "in"},
                                               {"--rules=CONFIG.TQ", "-n", "--", "-x"}}) {
        const Result r = RunCli(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// The rules come from --rules, else CONFIG.TQ here, else the user's configuration folder.
TEST_F(CliTest, TheRulesFileIsLookedUpInOrder) {
    MakeFolder(dir / "elsewhere");
    MakeFolder(dir / "xdg");
    MakeFolder(dir / "xdg/dorvalex");
    MakeFolder(dir / "home");
    MakeFolder(dir / "home/.config");
    MakeFolder(dir / "home/.config/dorvalex");
    WriteFile(dir / "given.tq", "{PDF}{" + (dir / "given") + "}\r\n");
    WriteFile(dir / "xdg/dorvalex/CONFIG.TQ", "{PDF}{" + (dir / "xdg-rules") + "}\r\n");
    WriteFile(dir / "home/.config/dorvalex/CONFIG.TQ", "{PDF}{" + (dir / "home-rules") + "}\r\n");
    auto destination = [&](const std::string& cwd, std::vector<std::string> args,
                           const std::string& xdg) {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        if (xdg.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        }
        args.insert(args.begin(), "-n");
        args.push_back(dir / "in");
        const Result r = RunCli(cwd, args);
        const std::size_t arrow = r.out.find("-> ");
        return arrow == std::string::npos
                   ? r.err
                   : r.out.substr(arrow + 3,
                                  r.out.find('/', arrow + 4 + dir.path().size()) - arrow - 3);
    };
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    EXPECT_EQ(destination(dir.path(), {"--rules", dir / "given.tq"}, dir / "xdg"), dir / "given");
    EXPECT_EQ(destination(dir.path(), {}, dir / "xdg"), dir / "A");
    EXPECT_EQ(destination(dir / "elsewhere", {}, dir / "xdg"), dir / "xdg-rules");
    EXPECT_EQ(destination(dir / "elsewhere", {}, ""), dir / "home-rules");
    ::unlink((dir / "home/.config/dorvalex/CONFIG.TQ").c_str());
    const std::string none = destination(dir / "elsewhere", {}, "");
    EXPECT_NE(none.find("no rules file; looked for:\n  CONFIG.TQ\n  " +
                        (dir / "home/.config/dorvalex/CONFIG.TQ")),
              std::string::npos)
        << none;
    ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(CliTest, CheckShowsEachRuleAndWarnsAboutLikelyMistakes) {
    struct Case {
        std::string line;
        std::string warning;  // "" for a clean rule
    } cases[] = {
        {"{XLS}{" + (dir / "A") + "}", ""},
        {"PDF " + (dir / "A"), "not a rule ({EXTENSIONS}{FOLDER})"},
        {"{ pdf , docx }{" + (dir / "A") + "}", "extension ' pdf ' has a blank"},
        {"{TAR.GZ}{" + (dir / "A") + "}", "has a dot: names are compared from their last dot on"},
        {"{*}{" + (dir / "A") + "}", "has a wildcard character: it matches literally"},
        {"{JPG}{~/Pictures}", "'~' and '$' are not expanded in '~/Pictures'"},
        {"{PNG}{$HOME/Pictures}", "'~' and '$' are not expanded"},
        {"{GIF}{Pictures}", "relative folder Pictures: taken from the folder the tool runs in"},
        {"{BMP}{" + (dir / "nowhere") + "}", "does not exist (a run creates it)"},
        {"{doc}{" + (dir / "B") + "}", "extension doc is already taken by line 1"},
        {"{XLS,,CSV}{" + (dir / "B") + "}", "an empty extension"},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "one.tq", "{PDF,DOC}{" + (dir / "A") + "}\r\n" + c.line + "\r\n");
        const Result r = RunCli(dir.path(), {"--check", "--rules", dir / "one.tq"});
        EXPECT_EQ(r.status, c.warning.empty() ? 0 : 1) << c.line << r.out;
        EXPECT_NE(r.out.find("line 1: PDF, DOC -> " + (dir / "A") + " (exists)"), std::string::npos)
            << r.out;
        if (c.warning.empty()) {
            EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("line 2: warning: "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
        }
    }
    WriteFile(dir / "mac.tq", "{PDF}{" + (dir / "A") + "}\r{DOC}{" + (dir / "B") + "}\r");
    const Result mac = RunCli(dir.path(), {"--check", "--rules=mac.tq"});
    EXPECT_EQ(mac.status, 1);
    EXPECT_NE(mac.out.find("lone CR line ends"), std::string::npos) << mac.out;
}

// A taken target name: rename (the default) keeps both files unless they are the same bytes,
// replace is the window's way, skip leaves the file.
TEST_F(CliTest, EachConflictModeAndFolderCreation) {
    struct Case {
        const char* mode;
        bool keep;
        std::vector<std::string> inAfter, aAfter;
        std::string oldA;  // what A/A.PDF holds afterwards
        int status;
    } cases[] = {
        {"rename", false, {"d.txt", "e.jpg"}, {"A (1).PDF", "A.PDF", "b.pdf", "c.doc"}, "old", 0},
        {"replace", false, {"d.txt", "e.jpg"}, {"A.PDF", "b.pdf", "c.doc"}, "new", 0},
        {"skip",
         false,
         {"A.PDF", "b.pdf", "d.txt", "e.jpg"},
         {"A.PDF", "b.pdf", "c.doc"},
         "old",
         1},
        {"rename",
         true,
         {"A.PDF", "b.pdf", "c.doc", "d.txt", "e.jpg"},
         {"A (1).PDF", "A.PDF", "b.pdf", "c.doc"},
         "old",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.keep ? " copy" : ""));
        TempFolder d;
        MakeFolder(d / "in");
        MakeFolder(d / "A");
        WriteFile(d / "CONFIG.TQ",
                  "{PDF,DOC}{" + (d / "A") + "}\r\n{TXT}{" + (d / "B/new") + "}\r\n");
        WriteFile(d / "in/A.PDF", "new");
        WriteFile(d / "A/A.PDF", "old");
        WriteFile(d / "in/b.pdf", "same");
        WriteFile(d / "A/b.pdf", "same");  // already sorted
        WriteFile(d / "in/c.doc", "c");
        WriteFile(d / "in/d.txt", "d");
        WriteFile(d / "in/e.jpg", "e");
        std::vector<std::string> args = {"--on-conflict=" + std::string(c.mode),
                                         "--no-create-folders", "in"};
        if (c.keep) {
            args.insert(args.begin(), "--copy");
        }
        const Result r = RunCli(d.path(), args);
        // d.txt: its folder is missing and may not be made.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("d.txt"), std::string::npos) << r.err;
        std::vector<std::string> inAfter = c.inAfter;
        if (c.keep) {
            inAfter = {"A.PDF", "b.pdf", "c.doc", "d.txt", "e.jpg"};
        }
        EXPECT_EQ(ListNames(d / "in"), inAfter);
        EXPECT_EQ(ListNames(d / "A"), c.aAfter);
        EXPECT_EQ(ReadFile(d / "A/A.PDF"), c.oldA);
        // Only rename looks at the bytes: replace and skip treat any name alike.
        EXPECT_EQ(r.out.find("already sorted in/b.pdf") != std::string::npos,
                  std::string(c.mode) == "rename")
            << r.out;

        // Folders are made (and said) unless asked not to.
        const Result made = RunCli(d.path(), {"in"});
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(Exists(d / "B/new/d.txt"));
        EXPECT_NE(made.err.find("created folder " + (d / "B/new")), std::string::npos) << made.err;
    }
}

// A name that mkdir finds taken is announced as created only where the run made it: a dangling
// link there is no folder, and the run says it cannot create it.
TEST_F(CliTest, ATakenFolderNameIsNeverSaidToBeCreated) {
    WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "link") + "}\r\n");
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "link").c_str()), 0);
    const Result r = RunCli(dir.path(), {"in"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("created folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot create folder " + (dir / "link")), std::string::npos) << r.err;
    EXPECT_TRUE(Exists(dir / "in/b.pdf"));
}

// --json: one object per file and a summary, names carried whole whatever their bytes.
TEST_F(CliTest, JsonRecordsParseBackWithAnyFileName) {
    const std::string newline = "two\nlines.pdf";
    const std::string latin1 = "caf\xe9.pdf";  // not UTF-8
    WriteFile(dir / ("in/" + newline), "x");
    WriteFile(dir / ("in/" + latin1), "y");
    WriteFile(dir / "A/b.pdf", "other");  // renamed on the way in
    for (const bool dry : {true, false}) {
        std::vector<std::string> args = {"--json", "in"};
        if (dry) {
            args.insert(args.begin(), "-n");
        }
        const Result r = RunCli(dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<nlohmann::json> records;
        std::size_t start = 0;
        for (std::size_t end = r.out.find('\n'); end != std::string::npos;
             start = end + 1, end = r.out.find('\n', start)) {
            records.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
        }
        ASSERT_EQ(records.size(), 7u) << r.out;  // 6 files and the summary
        std::set<std::string> sources;
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            const nlohmann::json& j = records[i];
            EXPECT_EQ(j["action"], "move");
            EXPECT_EQ(j["result"], dry ? "would move" : "moved");
            std::string source = j["source"];
            if (j.contains("source_bytes")) {
                source = Base64Decode(j["source_bytes"]);
            }
            sources.insert(source);
            if (source == "in/b.pdf") {
                EXPECT_EQ(j["target"], dir / "A/b (1).pdf");
                EXPECT_NE(j["cause"].get<std::string>().find("renamed"), std::string::npos);
            }
        }
        EXPECT_TRUE(sources.count("in/" + newline)) << r.out;
        EXPECT_TRUE(sources.count("in/" + latin1)) << r.out;
        EXPECT_EQ(records.back()["summary"][dry ? "would_transfer" : "transferred"], 6);
        EXPECT_EQ(records.back()["summary"]["dry_run"], dry);
    }
    EXPECT_TRUE(Exists(dir / ("A/" + latin1)));
    EXPECT_TRUE(Exists(dir / ("A/" + newline)));
}

// What a dry run says happens is what the run then does, failures included.
TEST_F(CliTest, DryRunPredictionsMatchTheRunThatFollows) {
    WriteFile(dir / "CONFIG.TQ", "{PDF,DOC}{" + (dir / "A") + "}\r\n{TXT}{" + (dir / "B") +
                                     "}\r\n{JPG}{" + (dir / "in") + "}\r\n");
    WriteFile(dir / "A/A.PDF", "taken");
    MakeFolder(dir / "A/c.doc");  // a folder in the way
    WriteFile(dir / "B/d.txt", "read-only");
    ::chmod((dir / "B/d.txt").c_str(), 0444);
    WriteFile(dir / "A/b.pdf", std::string(1000, 'x'));  // the same bytes: already sorted
    for (const char* mode : {"rename", "replace", "skip"}) {
        SCOPED_TRACE(mode);
        const std::string before = Snapshot(dir.path());
        const std::string conflict = std::string("--on-conflict=") + mode;
        // Copies, so that the sources stay for the next mode.
        const Result dry = RunCli(dir.path(), {"-n", "--json", conflict, "--copy", "in"});
        EXPECT_EQ(Snapshot(dir.path()), before);
        const Result real = RunCli(dir.path(), {"--json", conflict, "--copy", "in"});
        auto outcomes = [](const std::string& out) {
            std::vector<std::string> list;
            std::size_t start = 0;
            for (std::size_t end = out.find('\n'); end != std::string::npos;
                 start = end + 1, end = out.find('\n', start)) {
                const nlohmann::json j = nlohmann::json::parse(out.substr(start, end - start));
                if (j.contains("summary")) {
                    continue;
                }
                std::string result = j["result"];
                if (result.rfind("would ", 0) == 0) {
                    result = result.substr(6);
                }
                if (result == "fail" || result == "leave") {
                    result = "left";
                }
                if (result == "move" || result == "copy") {
                    result = "done";
                }
                if (result == "moved" || result == "copied") {
                    result = "done";
                }
                list.push_back(j["source"].get<std::string>() + " " + result + " " +
                               j["target"].get<std::string>());
            }
            return list;
        };
        EXPECT_EQ(dry.status, real.status) << dry.out << real.out;
        std::vector<std::string> expected = outcomes(dry.out);
        EXPECT_EQ(expected, outcomes(real.out));
        // Undo the copies that landed, so each mode meets the same folders.
        for (const std::string& line : outcomes(real.out)) {
            const std::string target = line.substr(line.rfind(' ') + 1);
            if (line.find(" done ") != std::string::npos &&
                target.find("(1)") != std::string::npos) {
                ::unlink(target.c_str());
            }
        }
        WriteFile(dir / "A/A.PDF", "taken");
    }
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
            void OnFileDone(const FileRecord& r) override {
                done.push_back(r.source + " -> " + r.target);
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
    EXPECT_NE(piped.out.find("copied in/A.PDF -> " + (dir / "A/A.PDF") + "\n"), std::string::npos);
    EXPECT_NE(piped.out.find("copied in/d.txt -> " + (dir / "B/d.txt") + "\n"), std::string::npos);
    // b.pdf is copied to A, then to B by the second rule; A.PDF likewise.
    EXPECT_NE(piped.out.find("Copied 6 files (5.9 KiB), 0 left"), std::string::npos) << piped.out;
    WriteFile(dir / "one.tq", "{TXT}{" + (dir / "B") + "}\r\n");
    WriteFile(dir / "in/d.txt", std::string(1000, 'y'));
    const Result one = RunCli(dir.path(), {"--rules", "one.tq", "in"});
    EXPECT_NE(one.out.find("Moved 1 file (1000 B), 0 left"), std::string::npos) << one.out;
    WriteFile(dir / "in/d.txt", std::string(1000, 'x'));

    // A terminal 60 columns wide: every redraw of the bar fits in it.
    int master = -1;
    struct winsize size {};
    size.ws_col = 60;
    size.ws_row = 24;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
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
    EXPECT_EQ(terminal.find("moved in/"), std::string::npos);  // no per-file lines on a terminal
    EXPECT_NE(terminal.find("Moved 4 files"), std::string::npos) << terminal;
    // Each redraw: "\r", the line, "\x1b[K".
    for (std::size_t at = terminal.find('\r'); at != std::string::npos;
         at = terminal.find('\r', at + 1)) {
        const std::size_t end = terminal.find_first_of("\r\x1b\n", at + 1);
        const std::string line = terminal.substr(at + 1, end - at - 1);
        EXPECT_LT(line.size(), 60u) << line;
    }
}

TEST_F(CliTest, CopyFailuresGiveStatusOneAndTheirCause) {
    WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "missing") + "}\r\n");
    const Result r = RunCli(dir.path(), {"--quiet", "--no-create-folders", "in"});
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
        ::dup2(null, 1);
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
        // A file created after the PDF rule's scan is taken by the second rule ("pdf").
        const std::string target = dir / ((Exists(dir / ("B/" + name)) ? "B/" : "A/") + name);
        ASSERT_TRUE(WholeAtSourceOrTarget(dir / ("in/" + name), target, big));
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
    EXPECT_GE(Count(a.Out(), "moved X/a.pdf"), 2u) << a.Out();
    EXPECT_LT(Count(a.Out(), "moved X/a.pdf"), 15u) << a.Out();
    EXPECT_TRUE(Exists(dir / "X/a.pdf") || Exists(dir / "Y/a.pdf"));
}

TEST_F(CliTest, AWatchSaysWhenItsFolderGoesAndSortsItWhenItComesBack) {
    BackgroundCli watch(dir.path(), {"--watch", "in"}, dir / "watch.err");
    ASSERT_TRUE(watch.Says("Watching in (1 folder), rules from CONFIG.TQ")) << watch.Err();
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

// What the path names changes while nothing happens inside the watched folder: a folder
// above renamed or deleted, a link pointed elsewhere. The watch notices, says so, and sorts
// the folder that now stands under the path.
TEST_F(CliTest, AWatchFollowsItsPathNotOnlyItsFolder) {
    const auto shell = [&](const std::string& command) {
        ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + command).c_str()), 0) << command;
    };
    struct Case {
        const char* what;
        const char* setup;   // makes the watched path
        const char* path;    // watched, relative to the test folder
        const char* change;  // leaves the old folder alone; c.pdf ends under the path
    } cases[] = {
        {"parent renamed", "mkdir -p p/w", "p/w", "mv p p.old && mkdir -p p/w && echo > p/w/c.pdf"},
        {"parent deleted and made again", "mkdir -p p/w", "p/w",
         "rm -rf p && mkdir -p p/w && echo > p/w/c.pdf"},
        {"root link re-pointed", "mkdir r1 r2 && ln -s r1 link", "link",
         "echo > r2/c.pdf && ln -sfn r2 link"},
        {"link on the way re-pointed", "mkdir -p pa/w pb/w && ln -s pa l", "l/w",
         "echo > pb/w/c.pdf && ln -sfn pb l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell(std::string("rm -rf p p.old r1 r2 link pa pb l A/c.pdf && ") + c.setup);
        // A log of its own: an earlier case's "Watching" must not count.
        const std::string log = dir / ("watch" + std::to_string(&c - cases) + ".err");
        BackgroundCli watch(dir.path(), {"--watch", c.path}, log);
        ASSERT_TRUE(watch.Says("Watching ")) << watch.Err();
        shell(c.change);
        EXPECT_TRUE(WaitForFile(dir / "A/c.pdf")) << watch.Err();
        EXPECT_TRUE(watch.Says(std::string(c.path) + " was renamed or deleted")) << watch.Err();
        EXPECT_TRUE(watch.Says(std::string(c.path) + " is back; watching it again")) << watch.Err();
        EXPECT_EQ(watch.Stop(), 0);
    }
}

// A watch started with no inotify watch to spare (the limit belongs to a user namespace, so
// the test runs the tool in one of its own): it looks every five seconds, says why, and
// watches again once the limit is raised.
TEST_F(CliTest, AWatchAtTheWatchLimitPollsSaysWhyAndWatchesOnceItCan) {
    if (std::system("unshare --user --map-root-user true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no user namespace can be made here (unshare --user failed)";
    }
    BackgroundCli watch(dir.path(), {"--watch", "in"}, dir / "watch.err",
                        {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
                         "echo 0 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""});
    ASSERT_TRUE(
        watch.Says("in cannot be watched: the system's limit of inotify watches is "
                   "reached (ENOSPC; raise it with: sysctl "
                   "fs.inotify.max_user_watches=524288); looked at every 5 s until it "
                   "can"))
        << watch.Err();
    ASSERT_TRUE(WaitForFile(dir / "A/b.pdf"));  // sorted at the start, as ever
    WriteFile(dir / "in/polled.pdf", "x");
    EXPECT_TRUE(WaitForFile(dir / "A/polled.pdf")) << watch.Err();

    const std::string raise = "nsenter --user --target " + std::to_string(watch.Pid()) +
                              " sh -c 'echo 1000 > /proc/sys/user/max_inotify_watches'";
    ASSERT_EQ(std::system(raise.c_str()), 0);
    WriteFile(dir / "in/after.pdf", "x");  // a change: watching is tried again
    EXPECT_TRUE(watch.Says("every folder of in is watched again")) << watch.Err();
    EXPECT_TRUE(WaitForFile(dir / "A/after.pdf"));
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

    // A folder that cannot be sorted: one line naming it and the cause, status 1.
    r = RunProgram(window.c_str(), dir.path(), {"typo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dorvalex: cannot sort typo: No such file or directory\n"),
              std::string::npos)
        << r.err;

    MakeFolder(dir / "missing");
    // As cron and containers start it: no locale at all, and still no warning.
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) {
        ::unsetenv(name);
    }
    r = RunProgram(window.c_str(), dir.path(), {"in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing for cron to mail
    EXPECT_EQ(ListNames(dir / "missing"), (std::vector<std::string>{"A.PDF", "b.pdf"}));

    // Without a display and without arguments there is no window to show: one sentence.
    r = RunProgram(window.c_str(), dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dorvalex-cli FOLDER"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << r.err;
}

// SIGTERM (a shutdown, a systemd stop) during a batch move across file systems ends the window
// program as it ends the tool: the file in hand finished, the copies flushed and their originals
// deleted, no file in two places, every file whole in one of them, and exit status 143.
TEST_F(CliTest, TheWindowProgramStoppedBySigtermLeavesNothingInTwoPlaces) {
    if (!dir.MountTmpfs("disk", 64u << 20)) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    constexpr int kFiles = 20000;
    MakeFolder(dir / "many");
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(dir / ("many/f" + std::to_string(i) + ".pdf"), std::to_string(i));
    }
    WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "disk") + "}\r\n");
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ExecIn(dir.path(), DORVALEX_BUILD_DIR "/dorvalex", {"many"});
    }
    // Once the first copy stands at its target, the run is in the middle of its moves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ListNames(dir / "disk").empty() && std::chrono::steady_clock::now() < deadline) {
        ::usleep(1000);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    const std::size_t moved = ListNames(dir / "disk").size();
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, static_cast<std::size_t>(kFiles)) << "the run ended before the signal";
    EXPECT_EQ(moved + ListNames(dir / "many").size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; i += 97) {
        const std::string name = "f" + std::to_string(i) + ".pdf";
        EXPECT_TRUE(WholeAtSourceOrTarget(dir / ("many/" + name), dir / ("disk/" + name),
                                          std::to_string(i)));
    }
}
#endif

// A one-shot run across file systems interrupted in the middle (a signal, a closed or a full
// stdout) completes the batch in hand, starts no other, and leaves no file in two places. The
// run cannot end by itself meanwhile: its records of the first batch overfill the pipe that
// nobody reads yet. They come when a second rule for the same extension makes the run end
// the first token's moves before it looks again.
namespace {

// Sorts `dir`/in with the tool, its stdout a pipe that this reads (`signal` sent once the
// first byte came) or, without a signal, a closed pipe or /dev/full (`full`); stderr goes to
// err.txt. Returns the wait status; `lines` gets what stdout said.
int SortInterrupted(const TempFolder& dir, int signal, bool full, std::string& lines) {
    int out[2];
    if (::pipe(out) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        const int devFull = ::open("/dev/full", O_WRONLY);
        ::dup2(full ? devFull : out[1], 1);
        ::dup2(err, 2);
        ::close(out[0]);
        ExecIn(dir.path(), DORVALEX_CLI, {"in"});
    }
    ::close(out[1]);
    char buffer[65536];
    if (signal != 0) {
        // The first bytes of a record: the tool is past its start, its signals handled.
        if (::read(out[0], buffer, 1) == 1) {
            lines.append(buffer, 1);
        }
        ::kill(child, signal);
        for (long n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            lines.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

}  // namespace

TEST(CliInterruptTest, ASignalOrAClosedOrFullStdoutEndsTheRunCleanly) {
    struct Case {
        const char* name;
        int signal;  // 0: stdout is closed or full instead
        bool full;
        int status;
        const char* error;
    } cases[] = {
        {"SIGTERM", SIGTERM, false, 128 + SIGTERM, nullptr},
        {"SIGHUP", SIGHUP, false, 128 + SIGHUP, nullptr},
        {"SIGINT", SIGINT, false, 128 + SIGINT, nullptr},
        {"closed stdout", 0, false, 3, "write error: Broken pipe"},
        {"full stdout", 0, true, 3, "write error: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        // Two small file systems: across them, and their flush costs nothing.
        if (!dir.MountTmpfs("in", 16 << 20) || !dir.MountTmpfs("A", 16 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "A") + "}\r\n{PDF}{" + (dir / "B") +
                                         "}\r\n{DOC}{" + (dir / "A") + "}\r\n");
        constexpr int kFiles = 2000;
        for (int i = 0; i < kFiles; ++i) {
            WriteFile(dir / ("in/f" + std::to_string(i) + (i < kFiles - 50 ? ".pdf" : ".doc")),
                      "x");
        }
        std::string lines;
        const int status = SortInterrupted(dir, c.signal, c.full, lines);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + (i < kFiles - 50 ? ".pdf" : ".doc");
            // The first batch (the PDF token) is completed, the next one never begun.
            EXPECT_NE(Exists(dir / ("in/" + name)), Exists(dir / ("A/" + name))) << name;
            EXPECT_EQ(Exists(dir / ("A/" + name)), i < kFiles - 50) << name;
            EXPECT_FALSE(Exists(dir / ("B/" + name))) << name;
        }
        const std::string err = ReadFile(dir / "err.txt");
        if (c.error != nullptr) {
            EXPECT_EQ(Count(err, c.error), 1u) << err;
        }
        if (c.signal != 0) {
            // The summary comes last, and says the run stopped before the 50 DOC files.
            EXPECT_NE(lines.find("Stopped: moved 1950 files"), std::string::npos) << lines;
            EXPECT_NE(lines.find(", 0 left, 50 not reached, "), std::string::npos) << lines;
        }
    }
}

// The dry run foresees the failures of folders the run may not write.
TEST_F(CliTest, DryRunForeseesFoldersThatCannotBeWritten) {
    if (!dir.BindReadOnly(dir / "A", "roA") || !dir.BindReadOnly(dir / "in", "roIn")) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    struct Case {
        const char* name;
        const char* destination;
        const char* source;
    } cases[] = {
        {"read-only destination", "roA", "in"},
        {"read-only source, moving", "B", "roIn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / c.destination) + "}\r\n");
        const Result dry = RunCli(dir.path(), {"-n", c.source});
        EXPECT_EQ(dry.status, 1) << dry.out << dry.err;
        EXPECT_NE(dry.out.find("would fail"), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("Read-only file system"), std::string::npos) << dry.out;
        const Result real = RunCli(dir.path(), {c.source});
        EXPECT_EQ(real.status, 1) << real.out << real.err;
        ::unlink((dir / "B/b.pdf").c_str());  // the copy a move leaves beside a kept original
    }
}

// A link to nothing named like a document is moved as a link, not passed over.
TEST_F(CliTest, ADanglingLinkIsMovedAsALink) {
    ::symlink((dir / "nowhere").c_str(), (dir / "in/x.pdf").c_str());
    const Result r = RunCli(dir.path(), {"in"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "A/x.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(Exists(dir / "in/x.pdf"));
}

// A link to a document is moved as a link: its own few bytes move, not its target's.
TEST_F(CliTest, ALinkCountsItsOwnBytes) {
    WriteFile(dir / "big", std::string(100000, 'x'));
    const std::string to = dir / "big";
    MakeFolder(dir / "links");
    ::symlink(to.c_str(), (dir / "links/x.pdf").c_str());
    const Result r = RunCli(dir.path(), {"--json", "--no-history", "links"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string summary = r.out.substr(r.out.rfind("{\"summary\""));
    EXPECT_EQ(nlohmann::json::parse(summary)["summary"]["bytes"], to.size()) << r.out;
}

// Across file systems the outcomes come at the batch's flush; each record still carries its
// own file's target and cause.
TEST(CliRecordTest, EachRecordKeepsItsOwnCauseAcrossFileSystems) {
    TempFolder dir;
    if (!dir.MountTmpfs("in", 1 << 20) || !dir.MountTmpfs("A", 1 << 20)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "A") + "}\r\n");
    WriteFile(dir / "in/a.pdf", "a");
    WriteFile(dir / "in/b.pdf", "b");
    WriteFile(dir / "A/b.pdf", "another b");
    const Result r = RunCli(dir.path(), {"--json", "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, nlohmann::json> bySource;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j.contains("source")) {
            bySource[j["source"].get<std::string>()] = j;
        }
    }
    ASSERT_EQ(bySource.size(), 2u) << r.out;
    const nlohmann::json& a = bySource["in/a.pdf"];
    const nlohmann::json& b = bySource["in/b.pdf"];
    EXPECT_TRUE(a["cause"].is_null()) << a;
    EXPECT_EQ(a["target"], dir / "A/a.pdf");
    EXPECT_EQ(b["target"], dir / "A/b (1).pdf");
    EXPECT_EQ(b["cause"], "renamed: " + (dir / "A/b.pdf") + " is another file");
}

// Under a small descriptor limit, files identical to those already at their targets across
// file systems are all sorted already, in a recorded run as in one without a history: a batch
// and the files readied ahead hold no more descriptors than the limit lets them, and a
// comparison that could not open a file would say so, never call it another file.
TEST(CliLimitTest, UnderASmallDescriptorLimitIdenticalFilesAreSortedAlready) {
    for (const std::string history : {"--history=h.sqlite3", "--no-history"}) {
        SCOPED_TRACE(history);
        TempFolder dir;
        if (!dir.MountTmpfs("in", 16 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "A");
        WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "A") + "}\r\n");
        constexpr int kFiles = 300;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + ".pdf";
            WriteFile(dir / ("in/" + name), "same " + name);
            WriteFile(dir / ("A/" + name), "same " + name);
        }
        std::string out;
        const int status = Shell("cd '" + dir.path() + "' && ulimit -n 96 && '" + DORVALEX_CLI +
                                     "' --json " + history + " in",
                                 &out);
        EXPECT_EQ(status, 0) << out.substr(0, 2000);
        EXPECT_EQ(Count(out, "\"result\":\"already sorted\""), static_cast<std::size_t>(kFiles))
            << out.substr(0, 2000);
        EXPECT_EQ(ListNames(dir / "A").size(), static_cast<std::size_t>(kFiles));
        // The originals are in the trash at the top of their own mount, which is the folder.
        EXPECT_EQ(ListNames(dir / "in"),
                  std::vector<std::string>{".Trash-" + std::to_string(::getuid())});
    }
}

namespace {

// Each file's outcome, as a run (or its dry run) reports it: "source #n" -> result, target and
// cause, the
// dry run's wording taken as the run's ("would move" is "moved", "would fail" is "left").
struct Outcome {
    std::string result, target, cause;
};
std::map<std::string, Outcome> Outcomes(const std::string& out) {
    std::map<std::string, Outcome> outcomes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j.contains("summary")) {
            continue;
        }
        std::string result = j["result"];
        if (result == "would move" || result == "would copy" || result == "copied") {
            result = "moved";
        }
        if (result == "would fail" || result == "would leave") {
            result = "left";
        }
        // A file two rules take has two records: the first, then the second.
        std::string key = j["source"].get<std::string>() + " #";
        key += std::to_string(std::count_if(outcomes.begin(), outcomes.end(), [&](const auto& o) {
            return o.first.rfind(j["source"].get<std::string>() + " #", 0) == 0;
        }));
        outcomes[key] = {result, j["target"],
                         j["cause"].is_null() ? std::string() : j["cause"].get<std::string>()};
    }
    return outcomes;
}

}  // namespace

// The dry run is the run's own decision: the same checks, in the same order, on the same files.
// Each case is run both ways; the dry run changes nothing, says what the run then does with
// each file (and why, for a file left), and ends with the same status.
TEST(DryRunTest, TheDryRunSaysWhatTheRunThenDoes) {
    const std::string uid = std::to_string(::getuid());
    struct Case {
        const char* name;
        // Makes the folders; false where the case cannot be made here. `dir / "in"` is sorted
        // by the rules in CONFIG.TQ, with `args` besides.
        std::function<bool(TempFolder& dir)> arrange;
        std::vector<std::string> args;
        bool asNobody = false;
    };
    auto rules = [](TempFolder& dir, const std::string& destination) {
        WriteFile(dir / "CONFIG.TQ", "{PDF,TXT}{" + destination + "}\r\n");
    };
    // False where the file system keeps no such attribute.
    auto immutable = [](const std::string& path) {
        return std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
    };
    // The rules sort into a small file system of its own at `dir / "T"`; false without one.
    auto onSmallDisk = [&](TempFolder& dir) {
        if (!dir.MountTmpfs("T", 1 << 20)) {
            return false;
        }
        rules(dir, dir / "T");
        return true;
    };
    std::unique_ptr<WriterProcess> writer;
    const Case cases[] = {
        {"the same bytes at a target without write bits",
         [&](TempFolder& dir) {
             rules(dir, dir / "A");
             WriteFile(dir / "in/a.pdf", "same");
             WriteFile(dir / "A/a.pdf", "same");
             return ::chmod((dir / "A/a.pdf").c_str(), 0444) == 0;
         },
         {},
         false},
        {"a destination folder that cannot be made",
         [&](TempFolder& dir) {
             WriteFile(dir / "afile", "not a folder");
             rules(dir, dir / "afile/sub");
             WriteFile(dir / "in/a.pdf", "a");
             return true;
         },
         {},
         false},
        {"a source open for writing",
         [&](TempFolder& dir) {
             rules(dir, dir / "A");
             WriteFile(dir / "in/a.pdf", "being written");
             WriteFile(dir / "in/b.pdf", "b");
             writer = std::make_unique<WriterProcess>(dir / "in/a.pdf");
             return writer->ok();
         },
         {},
         false},
        {"an immutable source",
         [&](TempFolder& dir) {
             rules(dir, dir / "A");
             WriteFile(dir / "in/a.pdf", "fixed");
             return immutable(dir / "in/a.pdf");
         },
         {},
         false},
        {"an immutable source, across file systems",
         [&](TempFolder& dir) {
             if (!onSmallDisk(dir)) {
                 return false;
             }
             WriteFile(dir / "in/a.pdf", "fixed");
             return immutable(dir / "in/a.pdf");
         },
         {},
         false},
        {"two names one case-insensitive folder takes for one",
         [&](TempFolder& dir) {
             MakeFolder(dir / "backing");
             MakeFolder(dir / "ci");
             if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
                 std::system(
                     ("ciopfs '" + (dir / "backing") + "' '" + (dir / "ci") + "' 2>/dev/null")
                         .c_str()) != 0) {
                 return false;
             }
             rules(dir, dir / "ci");
             WriteFile(dir / "in/a.pdf", "small a");
             WriteFile(dir / "in/A.PDF", "large A");
             return true;
         },
         {},
         false},
        {"a file system that refuses a rename that keeps a taken name",
         [&](TempFolder& dir) {
             MakeFolder(dir / "real");
             MakeFolder(dir / "real/in");
             MakeFolder(dir / "real/A");
             MakeFolder(dir / "fuse");
             if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
                 std::system(
                     ("bindfs '" + (dir / "real") + "' '" + (dir / "fuse") + "' 2>/dev/null")
                         .c_str()) != 0) {
                 return false;
             }
             ::rmdir((dir / "in").c_str());
             ::symlink((dir / "fuse/in").c_str(), (dir / "in").c_str());
             rules(dir, dir / "fuse/A");
             WriteFile(dir / "in/a.pdf", "a");
             WriteFile(dir / "fuse/A/b.pdf", "another b");
             WriteFile(dir / "in/b.pdf", "b");
             return true;
         },
         {},
         false},
        {"no trash for the file a replace would put away",
         [&](TempFolder& dir) {
             if (!onSmallDisk(dir)) {
                 return false;
             }
             WriteFile(dir / ("T/.Trash-" + uid), "not a folder");
             WriteFile(dir / "in/a.pdf", "new");
             WriteFile(dir / "T/a.pdf", "old");
             WriteFile(dir / "in/b.pdf", "b");
             return true;
         },
         {"--on-conflict=replace"},
         false},
        {"an immutable target a replace would put away",
         [&](TempFolder& dir) {
             rules(dir, dir / "A");
             WriteFile(dir / "in/a.pdf", "new");
             WriteFile(dir / "A/a.pdf", "old");
             WriteFile(dir / "in/b.pdf", "b");
             return immutable(dir / "A/a.pdf");
         },
         {"--on-conflict=replace"},
         false},
        {"files that each fit a small disk but not all together",
         [&](TempFolder& dir) {
             if (!onSmallDisk(dir)) {
                 return false;
             }
             for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
                 WriteFile(dir / ("in/" + std::string(name)), std::string(400000, 'x'));
             }
             return true;
         },
         {},
         false},
        {"a copy made twice by two rules",
         [&](TempFolder& dir) {
             WriteFile(dir / "CONFIG.TQ",
                       "{PDF}{" + (dir / "A") + "}\r\n{PDF,TXT}{" + (dir / "A") + "}\r\n");
             WriteFile(dir / "in/a.pdf", "a");
             WriteFile(dir / "in/b.txt", "b");
             WriteFile(dir / "A/b.txt", "another b");
             return true;
         },
         {"--copy"},
         false},
        {"one extension in two rules, moved by the first",
         [&](TempFolder& dir) {
             MakeFolder(dir / "B");
             WriteFile(dir / "CONFIG.TQ",
                       "{PDF}{" + (dir / "new") + "}\r\n{PDF,TXT}{" + (dir / "B") + "}\r\n");
             WriteFile(dir / "in/a.pdf", "a");
             WriteFile(dir / "in/b.txt", "b");
             return true;
         },
         {},
         false},
        {"another user's file, changed a moment ago",
         [&](TempFolder& dir) {
             rules(dir, dir / "A");
             for (const char* folder : {"in", "A"}) {
                 ::chmod((dir / folder).c_str(), 0777);
             }
             ::chmod(dir.path().c_str(), 0755);
             WriteFile(dir / "in/a.pdf", "fresh");
             ::chmod((dir / "in/a.pdf").c_str(), 0666);  // each run makes it fresh again
             WriteFile(dir / "in/b.pdf", "old");
             const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
             ::utimensat(AT_FDCWD, (dir / "in/b.pdf").c_str(), past, 0);
             return ::chown((dir / "in/a.pdf").c_str(), 1234, 1234) == 0 &&
                    ::chown((dir / "in/b.pdf").c_str(), 1234, 1234) == 0;
         },
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        if (!c.arrange(dir)) {
            std::printf("[ -------- ] left out, cannot be made here: %s\n", c.name);
            continue;
        }
        MakeFolder(dir / "out");  // the history and what another user's runs said
        ::chmod((dir / "out").c_str(), 0777);
        const std::string history = "--history=" + (dir / "out/h.sqlite3");
        std::vector<std::string> dryArgs{"-n", "--json", history}, runArgs{"--json", history};
        for (const std::string& arg : c.args) {
            dryArgs.push_back(arg);
            runArgs.push_back(arg);
        }
        dryArgs.push_back("in");
        runArgs.push_back("in");
        Result dry, real;
        std::string before, after;
        if (c.asNobody) {
            const std::string cli = ReachableByAll(DORVALEX_CLI, dir / "bin");
            // "A moment ago" holds for each run, however slowly a sanitized build starts.
            const auto changeNow = [&] {
                ::utimensat(AT_FDCWD, (dir / "in/a.pdf").c_str(), nullptr, 0);
            };
            const int status = RunAsNobody([&] {
                changeNow();
                const Result d = RunProgram(cli.c_str(), dir.path(), dryArgs);
                changeNow();
                const Result r = RunProgram(cli.c_str(), dir.path(), runArgs);
                WriteFile(dir / "out/dry", d.out);
                WriteFile(dir / "out/real", r.out);
                return d.status * 16 + r.status;
            });
            if (status < 0) {
                std::printf("[ -------- ] left out, no other user here: %s\n", c.name);
                continue;
            }
            dry = {status / 16, ReadFile(dir / "out/dry"), ""};
            real = {status % 16, ReadFile(dir / "out/real"), ""};
        } else {
            before = Snapshot(dir.path());
            dry = RunCli(dir.path(), dryArgs);
            after = Snapshot(dir.path());
            real = RunCli(dir.path(), runArgs);
        }
        writer.reset();
        for (const char* file : {"in/a.pdf", "A/a.pdf"}) {
            std::system(("chattr -i '" + (dir / file) + "' 2>/dev/null").c_str());
        }
        for (const char* mount : {"ci", "fuse"}) {
            ::umount2((dir / mount).c_str(), MNT_DETACH);
        }
        EXPECT_EQ(before, after) << "the dry run changed something";
        EXPECT_EQ(dry.status, real.status) << dry.out << dry.err << real.out << real.err;
        const auto predicted = Outcomes(dry.out);
        const auto happened = Outcomes(real.out);
        EXPECT_FALSE(happened.empty()) << real.out << real.err;
        ASSERT_EQ(predicted.size(), happened.size()) << dry.out << real.out;
        for (const auto& [source, outcome] : happened) {
            SCOPED_TRACE(source);
            const auto it = predicted.find(source);
            ASSERT_NE(it, predicted.end());
            EXPECT_EQ(it->second.result, outcome.result)
                << it->second.cause << " / " << outcome.cause;
            EXPECT_EQ(it->second.target, outcome.target);
            if (outcome.result == "left") {
                EXPECT_EQ(outcome.cause.rfind(it->second.cause, 0), 0u)
                    << it->second.cause << " / " << outcome.cause;
            }
        }
    }
}

// Two runs of the tool at once on one folder, each with its own history: every file ends in
// its destination once, none is left or renamed for a conflict with the other run's copy, and
// exactly one of the two reports each file moved; the other reports it gone or sorted already.
TEST(TwoRunsTest, TwoRunsAtOnceReportEachFileMovedOnce) {
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "within one file system");
        TempFolder dir;
        if (across && !dir.MountTmpfs("in", 64 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        WriteFile(dir / "CONFIG.TQ", "{PDF,TXT}{" + (dir / "A") + "}\r\n");
        constexpr int kFiles = 1500;
        for (int i = 0; i < kFiles; ++i) {
            WriteFile(dir / ("in/f" + std::to_string(i) + (i % 2 ? ".pdf" : ".txt")),
                      "content " + std::to_string(i));
        }
        std::vector<std::unique_ptr<BackgroundCli>> runs;
        for (const char* name : {"one", "two"}) {
            runs.push_back(std::make_unique<BackgroundCli>(
                dir.path(),
                std::vector<std::string>{"--json", "--history=" + (dir / name) + ".sqlite3", "in"},
                dir / (std::string(name) + ".err")));
        }
        std::vector<int> statuses;
        for (auto& run : runs) {
            int status = 0;
            ::waitpid(run->Pid(), &status, 0);
            statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        std::map<std::string, int> moved;
        std::map<std::string, std::string> others;
        for (auto& run : runs) {
            for (const auto& [key, outcome] : Outcomes(run->Out())) {
                const std::string source = key.substr(0, key.find(" #"));
                if (outcome.result == "moved") {
                    ++moved[source];
                } else {
                    others[source] += outcome.result + " ";
                }
            }
        }
        EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << runs[0]->Err() << runs[1]->Err();
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(kFiles));
        for (const auto& [source, n] : moved) {
            EXPECT_EQ(n, 1) << source;
        }
        for (const auto& [source, results] : others) {
            EXPECT_TRUE(results == "gone " || results == "already sorted ")
                << source << ": " << results;
        }
        EXPECT_EQ(ListNames(dir / "A").size(), static_cast<std::size_t>(kFiles));
        for (const std::string& name : ListNames(dir / "in")) {
            EXPECT_EQ(name.rfind(".Trash", 0), 0u) << name << " stayed";
        }
    }
}
