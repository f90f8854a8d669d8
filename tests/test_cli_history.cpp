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
    for (std::size_t at = r.err.find("history"); at != std::string::npos;
         at = r.err.find("history", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << r.err;
    EXPECT_NE(r.err.find("the history cannot be written"), std::string::npos) << r.err;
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
