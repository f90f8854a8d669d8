// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's history: --runs, --where, --undo, --history, and undo after a kill -9.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "CliProgram.h"
#include "TempFolder.h"
#include "history/HistoryStore.h"

namespace {

using Names = std::vector<std::string>;

std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    }
    return lines;
}

// Every file of `folder` (not below) with its content.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : ListNames(folder)) {
        contents[name] = ReadFile(folder + "/" + name);
    }
    return contents;
}

class CliHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        WriteFile(dir / "CONFIG.TQ",
                  "{PDF}{" + (dir / "A") + "}\r\n{TXT}{" + (dir / "new/sub") + "}\r\n");
    }
    Result Cli(std::vector<std::string> args) {
        args.insert(args.begin(), "--history=" + history);
        return RunCli(dir.path(), std::move(args));
    }

    TempFolder dir;
    std::string history = dir / "history.sqlite3";
};

}  // namespace

// A conflict renamed, a folder made; `where` finds the file; undo puts all back and removes the
// folder it made.
TEST_F(CliHistoryTest, ConflictRenameWhereAndUndo) {
    WriteFile(dir / "in/b.pdf", "the new b");
    WriteFile(dir / "in/d.txt", "d");
    WriteFile(dir / "A/b.pdf", "another b");
    ASSERT_EQ(Cli({"in"}).status, 0);
    ASSERT_EQ(ListNames(dir / "A"), (Names{"b (1).pdf", "b.pdf"}));

    Result r = Cli({"--where=b.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("run 1  moved " + (dir / "in/b.pdf") + " -> '" + (dir / "A/b (1).pdf") + "'"),
        std::string::npos)
        << r.out;
    r = Cli({"--where=*.txt", "--json"});
    const auto where = JsonLines(r.out);
    ASSERT_EQ(where.size(), 1u) << r.out;
    EXPECT_EQ(where[0]["target"], dir / "new/sub/d.txt");
    r = Cli({"--runs", "--json"});
    const auto runs = JsonLines(r.out);
    ASSERT_EQ(runs.size(), 1u) << r.out;
    EXPECT_EQ(runs[0]["mode"], "tool");
    EXPECT_EQ(runs[0]["transferred"], 2);
    EXPECT_EQ(runs[0]["rules"], dir / "CONFIG.TQ");

    r = Cli({"--undo", "-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 would be undone, 0 stay"), std::string::npos) << r.out;
    EXPECT_EQ(ListNames(dir / "in"), Names{});
    r = Cli({"--undo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Contents(dir / "in"),
              (std::map<std::string, std::string>{{"b.pdf", "the new b"}, {"d.txt", "d"}}));
    EXPECT_EQ(Contents(dir / "A"), (std::map<std::string, std::string>{{"b.pdf", "another b"}}));
    EXPECT_FALSE(Exists(dir / "new")) << r.out;
    EXPECT_EQ(JsonLines(Cli({"--runs", "--json"}).out).size(), 2u);
}

// A target changed since the run stays where it is, and the undo exits 1 saying why.
TEST_F(CliHistoryTest, AChangedTargetStaysWithStatusOne) {
    WriteFile(dir / "in/a.pdf", "a");
    WriteFile(dir / "in/c.pdf", "c");
    ASSERT_EQ(Cli({"in"}).status, 0);
    WriteFile(dir / "A/a.pdf", "changed");
    const Result r = Cli({"--undo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("stays " + (dir / "A/a.pdf") + " -> " + (dir / "in/a.pdf") +
                         ": changed since the run"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ListNames(dir / "in"), Names{"c.pdf"});
}

// The history's place: the default, --history, DORVALEX_HISTORY, off; a corrupt file warns
// once and the files are sorted all the same.
TEST_F(CliHistoryTest, WhereTheHistoryIsAndAnUnwritableOne) {
    WriteFile(dir / "in/a.pdf", "a");
    const std::string state = std::getenv("XDG_STATE_HOME");
    ::unlink((state + "/dorvalex/history.sqlite3").c_str());
    ASSERT_EQ(RunCli(dir.path(), {"in"}).status, 0);
    EXPECT_TRUE(Exists(state + "/dorvalex/history.sqlite3"));

    WriteFile(dir / "in/b.pdf", "b");
    ASSERT_EQ(RunCli(dir.path(), {"--no-history", "in"}).status, 0);
    ::setenv("DORVALEX_HISTORY", "off", 1);
    WriteFile(dir / "in/c.pdf", "c");
    ASSERT_EQ(RunCli(dir.path(), {"in"}).status, 0);
    ::setenv("DORVALEX_HISTORY", history.c_str(), 1);
    WriteFile(dir / "in/d.pdf", "d");
    ASSERT_EQ(RunCli(dir.path(), {"in"}).status, 0);
    ::unsetenv("DORVALEX_HISTORY");
    EXPECT_EQ(JsonLines(Cli({"--runs", "--json"}).out).size(), 1u);  // d.pdf's run only

    const std::string corrupt = dir / "corrupt.sqlite3";
    WriteFile(corrupt, std::string(4096, 'z'));
    WriteFile(dir / "in/e.pdf", "e");
    WriteFile(dir / "in/f.txt", "f");
    const Result r = RunCli(dir.path(), {"--history=" + corrupt, "in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ListNames(dir / "in"), Names{});
    std::size_t warnings = 0;
    for (std::size_t at = r.err.find("the history"); at != std::string::npos;
         at = r.err.find("the history", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << r.err;
    // In plain words, the file named.
    EXPECT_NE(r.err.find("the history cannot be written, runs are not recorded: " + corrupt +
                         ": it is not a history file (not an SQLite database)"),
              std::string::npos)
        << r.err;
}

TEST_F(CliHistoryTest, OptionsThatDoNotGoTogether) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--undo", "in"}, "take no folder"},
        {{"--runs=x"}, "a run is a number"},
        {{"--since=2026-01-01", "in"}, "--since goes with --undo"},
        {{"--where=a", "--undo"}, "one of --runs, --where and --undo at a time"},
        {{"--runs", "-n"}, "--dry-run goes with --undo only"},
        {{"--undo=3", "--since=2026-01-01"}, "--since goes with --undo without a run"},
    };
    for (const auto& c : cases) {
        const Result r = RunCli(dir.path(), c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Cli({"--undo=99"}).status, 2);
}

// The tool is killed (kill -9) after it has reported a random number of files, its output held
// back by a small pipe; undo then puts every moved file back and touches nothing else.
TEST_F(CliHistoryTest, UndoAfterKillNineRestoresEveryMovedFile) {
    constexpr int kFiles = 600;
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 3; ++round) {
        TempFolder d;
        MakeFolder(d / "in");
        MakeFolder(d / "A");
        WriteFile(d / "CONFIG.TQ",
                  "{PDF}{" + (d / "A") + "}\r\n{TXT}{" + (d / "new/sub") + "}\r\n");
        std::map<std::string, std::string> in, before;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(1000 + i) + (i % 3 ? ".pdf" : ".txt");
            in[name] = "content " + name;
            WriteFile(d / ("in/" + name), in[name]);
            if (i % 7 == 1) {  // a conflict of the same size: renamed
                before[name] = "CONTENT " + name;
                WriteFile(d / ("A/" + name), before[name]);
            }
        }
        const int lines = std::uniform_int_distribution<int>(0, kFiles)(random);
        SCOPED_TRACE("killed after " + std::to_string(lines) + " records");
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        ::fcntl(out[1], F_SETPIPE_SZ, 4096);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ExecIn(d.path(), DORVALEX_CLI, {"--json", "--history=" + (d / "h.sqlite3"), "in"});
        }
        ::close(out[1]);
        std::FILE* records = ::fdopen(out[0], "r");
        for (int n = 0, c = 0; n < lines && (c = std::fgetc(records)) != EOF;) {
            n += c == '\n';
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::fclose(records);

        const Result r = RunCli(d.path(), {"--undo", "--history=" + (d / "h.sqlite3")});
        EXPECT_TRUE(r.status == 0 || (r.status == 2 && r.err.find("no run") != std::string::npos))
            << r.status << r.out << r.err;
        EXPECT_EQ(Contents(d / "in"), in) << r.out;
        EXPECT_EQ(Contents(d / "A"), before) << r.out;
        EXPECT_TRUE(!Exists(d / "new/sub") || ListNames(d / "new/sub").empty()) << r.out;
    }
}

namespace {

// Whether the tool `pid` handles its stop signals: its program runs (a child just forked
// blocks every signal for a moment), its main thread blocks `signal`, and the thread that takes
// the signals is there. Waits up to 20 s.
bool WaitUntilHandled(pid_t pid, int signal) {
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    for (int tries = 0; tries < 2000; ++tries) {
        const std::string status = ReadFile(proc + "status");
        const std::size_t blocked = status.find("SigBlk:");
        const std::size_t threads = status.find("Threads:");
        if (ReadFile(proc + "comm") == "dorvalex-cli\n" && blocked != std::string::npos &&
            threads != std::string::npos && std::stoi(status.substr(threads + 8)) >= 2 &&
            (std::stoull(status.substr(blocked + 7), nullptr, 16) >> (signal - 1) & 1) != 0) {
            return true;
        }
        ::usleep(10000);
    }
    return false;
}

}  // namespace

// A signal stops an undo between two files: it says what it never came to and exits 128 plus
// the signal, and the same undo again finishes the run. The signal comes while the undo waits
// for the history's write lock, held here.
TEST_F(CliHistoryTest, ASignalStopsAnUndoThatTheSameUndoFinishes) {
    for (const std::string name : {"a.pdf", "b.pdf", "c.pdf"}) {
        WriteFile(dir / ("in/" + name), name);
    }
    ASSERT_EQ(Cli({"in"}).status, 0);
    {
        history::Store lock(history, true);
        lock.db().Exec("BEGIN IMMEDIATE");
        BackgroundCli undo(dir.path(), {"--history=" + history, "--undo"}, dir / "err.txt");
        ASSERT_TRUE(WaitUntilHandled(undo.Pid(), SIGTERM));
        ::kill(undo.Pid(), SIGTERM);
        lock.db().Exec("ROLLBACK");
        EXPECT_EQ(undo.Stop(), 128 + SIGTERM) << undo.Err();
        EXPECT_NE(undo.Out().find("0 undone, 0 stay\nstopped: 3 not reached"), std::string::npos)
            << undo.Out();
    }
    EXPECT_EQ(ListNames(dir / "A"), (Names{"a.pdf", "b.pdf", "c.pdf"}));
    const Result again = Cli({"--undo"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "b.pdf", "c.pdf"}));
}

// --since undoes every run since then, newest first: here two runs that moved the same name in
// turn.
TEST_F(CliHistoryTest, UndoSinceTakesBackEveryRunSinceThen) {
    const std::string since = "@" + std::to_string(std::time(nullptr) - 1);
    WriteFile(dir / "in/a.pdf", "first a");
    ASSERT_EQ(Cli({"in"}).status, 0);
    WriteFile(dir / "in/a.pdf", "second a");
    WriteFile(dir / "in/c.txt", "c");
    ASSERT_EQ(Cli({"in"}).status, 0);
    ASSERT_EQ(ListNames(dir / "A"), (Names{"a (1).pdf", "a.pdf"}));
    const Result r = Cli({"--undo", "--since=" + since, "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // the first a's old name is the second's again
    const auto lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["summary"]["undone"], 2) << r.out;
    EXPECT_EQ(lines.back()["summary"]["stay"], 1) << r.out;
    EXPECT_EQ(Contents(dir / "in"),
              (std::map<std::string, std::string>{{"a.pdf", "second a"}, {"c.txt", "c"}}));
    EXPECT_EQ(Contents(dir / "A"), (std::map<std::string, std::string>{{"a.pdf", "first a"}}));
    EXPECT_FALSE(Exists(dir / "new"));
}

// What is not there is said, with the exit status of its kind: no such run 2, no file of that
// name 1 (as grep), nothing to undo 2.
TEST_F(CliHistoryTest, WhatIsNotThereIsSaid) {
    WriteFile(dir / "in/a.pdf", "a");
    ASSERT_EQ(Cli({"in"}).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--runs=999"}, 2, "no run 999 in the history"},
        {{"--undo=999"}, 2, "no run 999 in the history"},
        {{"--where=nothing.pdf"}, 1, "no file named nothing.pdf in the history"},
        {{"--where=*.doc", "--json"}, 1, "no file named '*.doc' in the history"},
    };
    for (const auto& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    ASSERT_EQ(Cli({"--undo"}).status, 0);
    const Result none = Cli({"--undo"});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no run of yours to undo"), std::string::npos) << none.err;
}

// A listing cut short says so, and --all shows every line.
TEST_F(CliHistoryTest, CutsAreSaidAndAllShowsEveryLine) {
    for (int i = 0; i < 1001; ++i) {
        WriteFile(dir / ("in/f" + std::to_string(i) + ".pdf"), "x");
    }
    ASSERT_EQ(Cli({"in"}).status, 0);
    Result r = Cli({"--where=*.pdf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Count(r.out, "\n"), 1000u);
    EXPECT_NE(r.err.find("showing 1000 of 1001 files; --all for every one"), std::string::npos)
        << r.err;
    r = Cli({"--where=*.pdf", "--all"});
    EXPECT_EQ(Count(r.out, "\n"), 1001u);
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 51; ++i) {
        WriteFile(dir / ("in/g" + std::to_string(i) + ".pdf"), "x");
        ASSERT_EQ(Cli({"-q", "in"}).status, 0);
    }
    r = Cli({"--runs"});
    EXPECT_EQ(Count(r.out, "\n"), 50u);
    EXPECT_NE(r.err.find("showing 50 of 52 runs; --all for every one"), std::string::npos) << r.err;
    r = Cli({"--runs", "--all"});
    EXPECT_EQ(Count(r.out, "\n"), 52u);
    EXPECT_EQ(r.err, "");
}

// SQLite's own words never reach the user: what went wrong, in plain words, with the file.
TEST_F(CliHistoryTest, HistoryErrorsInPlainWordsWithTheFile) {
    WriteFile(dir / "corrupt.sqlite3", std::string(8192, 'z'));
    WriteFile(dir / "a-file", "not a folder");
    const struct {
        std::string history;
        const char* words;
    } cases[] = {
        {dir / "corrupt.sqlite3", "it is not a history file (not an SQLite database)"},
        {dir / "a-file/history.sqlite3", "it cannot be opened: Not a directory"},
    };
    for (const auto& c : cases) {
        const Result r = RunCli(dir.path(), {"--runs", "--history=" + c.history});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("cannot read the history " + c.history + ": " + c.words),
                  std::string::npos)
            << r.err;
    }
    TempFolder small;
    if (!small.MountTmpfs("disk", 256 << 10)) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    WriteFile(small / "disk/filler", std::string(256 << 10, 'f'));
    WriteFile(dir / "in/a.pdf", "a");
    const Result r = RunCli(dir.path(), {"--history=" + (small / "disk/h.sqlite3"), "in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(small / "disk/h.sqlite3: the disk is full"), std::string::npos) << r.err;
}

// Undo says which old version came back from the trash; with -q it prints errors only.
TEST_F(CliHistoryTest, UndoSaysWhatCameBackFromTheTrashAndQuietSaysOnlyErrors) {
    WriteFile(dir / "in/a.pdf", "new a");
    WriteFile(dir / "in/b.pdf", "new b");
    WriteFile(dir / "A/a.pdf", "old a");
    ASSERT_EQ(Cli({"--on-conflict=replace", "in"}).status, 0);
    Result r = Cli({"--undo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("restored " + (dir / "A/a.pdf") + " from the trash"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "old a");
    EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "new a");

    ASSERT_EQ(Cli({"in"}).status, 0);
    WriteFile(dir / "in/b.pdf", "in the way");
    r = Cli({"--undo", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot undo " + (dir / "A/b.pdf") + " -> " + (dir / "in/b.pdf") +
                         ": its old name is taken"),
              std::string::npos)
        << r.err;
}

// A run killed midway is listed as interrupted, with what the history knows of its files.
TEST_F(CliHistoryTest, AKilledRunIsListedAsInterrupted) {
    for (int i = 0; i < 300; ++i) {
        WriteFile(dir / ("in/f" + std::to_string(1000 + i) + ".pdf"), "x");
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ExecIn(dir.path(), DORVALEX_CLI, {"--json", "--history=" + history, "in"});
    }
    ::close(out[1]);
    std::FILE* records = ::fdopen(out[0], "r");
    for (int n = 0, c = 0; n < 100 && (c = std::fgetc(records)) != EOF;) {
        n += c == '\n';
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::fclose(records);
    const Result r = Cli({"--runs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("(interrupted"), std::string::npos) << r.out;
    // Every file of it is known, as done (where its outcome was written before the kill) or
    // not finished (its intent only).
    const auto runs = JsonLines(Cli({"--runs", "--json"}).out);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0]["interrupted"].get<bool>());
    EXPECT_EQ(runs[0]["transferred"].get<int>() + runs[0]["unfinished"].get<int>(), 300) << r.out;
}

// When the latest run could not be recorded, a plain undo takes no older run for it: it says
// so and names the latest recorded one, which can be undone by its number.
TEST_F(CliHistoryTest, PlainUndoSaysTheLatestRunWasNotRecorded) {
    WriteFile(dir / "in/a.pdf", "a");
    ASSERT_EQ(Cli({"in"}).status, 0);
    const auto SetFormat = [&](int format) {
        history::Store(history, false)
            .db()
            .Exec(("PRAGMA user_version=" + std::to_string(format)).c_str());
    };
    SetFormat(5);  // written by a later version: this one records nothing in it
    WriteFile(dir / "in/b.pdf", "b");
    Result r = Cli({"in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("runs are not recorded"), std::string::npos) << r.err;
    SetFormat(1);
    r = Cli({"--undo"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the latest run ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("was not recorded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("undo it with --undo=1"), std::string::npos) << r.err;
    EXPECT_EQ(ListNames(dir / "A"), (Names{"a.pdf", "b.pdf"}));
    EXPECT_EQ(Cli({"--undo=1"}).status, 0);
    EXPECT_EQ(ListNames(dir / "A"), Names{"b.pdf"});
}

// The undo of an undo is a redo, asked for by its number: it makes again the folders the first
// run made. A plain undo then undoes the redo; --since takes sorting runs only.
TEST_F(CliHistoryTest, ARedoMakesTheFirstRunsFoldersAgain) {
    WriteFile(dir / "in/a.pdf", "a");
    WriteFile(dir / "in/d.txt", "d");
    ASSERT_EQ(Cli({"in"}).status, 0);
    ASSERT_EQ(Cli({"--undo"}).status, 0);
    ASSERT_FALSE(Exists(dir / "new"));
    const auto runs = JsonLines(Cli({"--runs", "--json"}).out);
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0]["mode"], "undo");
    // --since takes no undo run: nothing is redone.
    Result r = Cli({"--undo", "--since=@1"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "d.txt"}));

    const std::string undoRun = std::to_string(runs[0]["run"].get<int>());
    r = Cli({"--undo=" + undoRun});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("made folder again " + (dir / "new")), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir / "new/sub/d.txt"), "d");
    EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "a");
    EXPECT_EQ(JsonLines(Cli({"--runs", "--json"}).out)[0]["mode"], "redo");

    r = Cli({"--undo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "d.txt"}));
    EXPECT_FALSE(Exists(dir / "new"));
}

// The trash is the user's: an old version kept there may be deleted, or another file may take
// its name (after the trash was emptied, the next file of that name gets it, often on the very
// inode). Undo then brings the new file back but never another file into the old one's place,
// and says that the old version did not come back (status 1), in the dry run as in the undo.
TEST_F(CliHistoryTest, AnOldVersionGoneFromTheTrashIsSaidAndNoOtherFileTakesItsPlace) {
    struct Case {
        const char* name;
        bool otherInItsPlace;  // else only deleted
    } cases[] = {{"deleted from the trash", false}, {"another file has its name", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"a.pdf", "b.pdf"}) {
            WriteFile(dir / ("in/" + std::string(name)), std::string("new ") + name);
            WriteFile(dir / ("A/" + std::string(name)), std::string("old ") + name);
        }
        const Result run = Cli({"--json", "--on-conflict=replace", "in"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> keptAt;  // target -> where its old version went
        for (const nlohmann::json& line : JsonLines(run.out)) {
            if (line.contains("replaced_kept_at")) {
                keptAt[line["target"]] = line["replaced_kept_at"];
            }
        }
        const std::string kept = keptAt[dir / "A/a.pdf"];
        ASSERT_FALSE(kept.empty()) << run.out;
        ASSERT_EQ(::unlink(kept.c_str()), 0);
        if (c.otherInItsPlace) {
            WriteFile(kept, "someone else's a.pdf");
        }
        const std::string said = "its old version is no longer in the trash";

        Result r = Cli({"--undo", "-n"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("would restore " + (dir / "A/b.pdf") + " from the trash"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("1 replaced old version not restored"), std::string::npos) << r.out;

        r = Cli({"--undo", "-q"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("undone only in part: " + (dir / "A/a.pdf")), std::string::npos)
            << r.err;
        EXPECT_EQ(Contents(dir / "in"), (std::map<std::string, std::string>{
                                            {"a.pdf", "new a.pdf"}, {"b.pdf", "new b.pdf"}}));
        EXPECT_EQ(Contents(dir / "A"),
                  (std::map<std::string, std::string>{{"b.pdf", "old b.pdf"}}));
        if (c.otherInItsPlace) {
            EXPECT_EQ(ReadFile(kept), "someone else's a.pdf");  // left where it is
            ASSERT_EQ(::unlink(kept.c_str()), 0);
        }
        for (const char* name : {"a.pdf", "b.pdf"}) {
            ::unlink((dir / ("in/" + std::string(name))).c_str());
            ::unlink((dir / ("A/" + std::string(name))).c_str());
        }
    }
}

// The folders a run made go with its undo only when empty: the dry run says the same of each.
TEST_F(CliHistoryTest, TheDryUndoRemovesTheFoldersTheUndoRemoves) {
    auto folderLines = [](const std::string& out, const std::string& verb) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(verb, 0) == 0) {
                lines.push_back(line.substr(verb.size()));
            }
        }
        return lines;
    };
    for (const bool changeOne : {false, true}) {
        SCOPED_TRACE(changeOne ? "a file changed since the run stays" : "every file goes back");
        ::rmdir((dir / "new/sub").c_str());
        ::rmdir((dir / "new").c_str());
        WriteFile(dir / "in/a.txt", "a");
        WriteFile(dir / "in/b.txt", "b");
        ASSERT_EQ(Cli({"in"}).status, 0);
        if (changeOne) {
            WriteFile(dir / "new/sub/b.txt", "b, edited");
        }
        const Result dry = Cli({"--undo", "-n"});
        const Result undo = Cli({"--undo"});
        const std::vector<std::string> removed = folderLines(undo.out, "removed folder ");
        EXPECT_EQ(folderLines(dry.out, "would remove folder "), removed) << dry.out << undo.out;
        const std::vector<std::string> expected =
            changeOne ? std::vector<std::string>{}
                      : std::vector<std::string>{dir / "new/sub", dir / "new"};
        EXPECT_EQ(removed, expected) << undo.out;
        ::unlink((dir / "new/sub/b.txt").c_str());
        ::unlink((dir / "in/a.txt").c_str());
    }
}
