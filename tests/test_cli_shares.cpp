// SPDX-License-Identifier: GPL-3.0-or-later
// The tool on the folders of users who outgrow one machine: copies that must never multiply,
// an inbox on a share (a FUSE folder, polled) written by others, mounted late, and sorted by
// two machines at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProgram.h"
#include "TempFolder.h"
#include "kit/transfer/SourceFile.h"

namespace {

using Names = std::vector<std::string>;

// Waits until `done` holds, up to `seconds`.
template <class Done>
bool WaitUntil(Done done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The lines of `text` that start with `start`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Where a test's inbox lives: a local folder, or a FUSE folder over one (as a share, polled).
class Inbox {
public:
    Inbox(TempFolder& dir, bool share) : m_dir(dir) {
        MakeFolder(dir / "lower");
        if (share) {
            m_why = dir.MountBindfs(dir / "lower", dir / "share");
            m_path = dir / "share";
        } else {
            m_path = dir / "lower";
        }
    }
    const std::string& WhyNot() const { return m_why; }
    const std::string& path() const { return m_path; }
    // The same place, as the folder beneath the share sees it.
    std::string Beneath(const std::string& relative) const { return m_dir / ("lower/" + relative); }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    TempFolder& m_dir;
    std::string m_why, m_path;
};

}  // namespace

// Rename on conflict: a copy whose bytes stand under the name or any "name (N).ext" is there
// already. Runs after the first, and after an edit, add one copy per version, never one per run.
TEST(CopyTest, EachVersionOfAnOriginalIsCopiedOnce) {
    TempFolder dir;
    MakeFolder(dir / "in");
    MakeFolder(dir / "out");
    WriteFile(dir / "rules.tq", "{PDF}{" + (dir / "out") + "}\r\n");
    WriteFile(dir / "out/a.pdf", "another file");
    struct Step {
        const char* what;
        std::string content;  // of in/a.pdf before the run
        Names names;          // in out/ after it
    } steps[] = {
        {"first run", "version 1", {"a (1).pdf", "a.pdf"}},
        {"second run", "version 1", {"a (1).pdf", "a.pdf"}},
        {"after an edit", "version 2", {"a (1).pdf", "a (2).pdf", "a.pdf"}},
        {"after that", "version 2", {"a (1).pdf", "a (2).pdf", "a.pdf"}},
        {"an edit back", "version 1", {"a (1).pdf", "a (2).pdf", "a.pdf"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        WriteFile(dir / "in/a.pdf", step.content);
        const Result r = RunCli(dir.path(), {"--copy", "--no-history", "--rules=rules.tq", "in"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ListNames(dir / "out"), step.names) << r.out;
    }
    EXPECT_EQ(ReadFile(dir / "out/a.pdf"), "another file");
    EXPECT_EQ(ReadFile(dir / "out/a (1).pdf"), "version 1");
    EXPECT_EQ(ReadFile(dir / "out/a (2).pdf"), "version 2");
}

namespace {

class CopyWatchTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Inboxes, CopyWatchTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Share" : "Local"; });

}  // namespace

// A copying watch whose destination lies inside the watched folder, where another file holds
// the original's name: one copy, then nothing more at any later change, and no original read
// again (no record of it) until it is edited; then one copy of the new version.
TEST_P(CopyWatchTest, ACopyingWatchMakesOneCopyPerVersionAndLoopsNever) {
    TempFolder dir;
    const Inbox in(dir, GetParam());
    if (!in.WhyNot().empty()) {
        GTEST_SKIP() << in.WhyNot();
    }
    MakeFolder(in / "docs");
    MakeFolder(dir / "marks");
    WriteFile(in / "docs/a.pdf", "another file");
    WriteFile(in / "a.pdf", "the original");
    WriteFile(dir / "rules.tq",
              "{PDF}{" + (in / "docs") + "}\r\n{TXT}{" + (dir / "marks") + "}\r\n");
    BackgroundCli watch(
        dir.path(), {"--watch", "--copy", "--json", "--no-history", "--rules=rules.tq", in.path()},
        dir / "watch.err");
    // A share's files go once they have settled: up to a few looks.
    const int seconds = GetParam() ? 60 : 20;
    ASSERT_TRUE(WaitForFile(in / "docs/a (1).pdf", seconds)) << watch.Err() << watch.Out();
    // Each mark is sorted by a run that came after the PDF rule's look at the original.
    auto mark = [&](const std::string& name) {
        WriteFile(in / name, "mark");
        return WaitForFile(dir / ("marks/" + name), seconds);
    };
    ASSERT_TRUE(mark("m1.txt")) << watch.Err();
    ASSERT_TRUE(mark("m2.txt")) << watch.Err();
    EXPECT_EQ(ListNames(in / "docs"), (Names{"a (1).pdf", "a.pdf"}));
    // Copied once, and never looked at again (no "already sorted" either).
    const std::string copied = "\"result\":\"copied\",\"source\":\"" + (in / "a.pdf") + "\"";
    const std::string there = "\"result\":\"already sorted\"";
    EXPECT_EQ(Count(watch.Out(), copied), 1u) << watch.Out();
    EXPECT_EQ(Count(watch.Out(), there), 0u) << watch.Out();

    // An edit changes no name: the next change's run finds it.
    WriteFile(in / "a.pdf", "the original, edited");
    ASSERT_TRUE(mark("m3.txt")) << watch.Err();
    ASSERT_TRUE(mark("m4.txt")) << watch.Err();
    EXPECT_EQ(ListNames(in / "docs"), (Names{"a (1).pdf", "a (2).pdf", "a.pdf"}));
    EXPECT_EQ(ReadFile(in / "docs/a (2).pdf"), "the original, edited");
    EXPECT_EQ(Count(watch.Out(), copied), 2u) << watch.Out();
    EXPECT_EQ(Count(watch.Out(), there), 0u) << watch.Out();
    EXPECT_EQ(watch.Stop(), 0);
}

// A file still being written on a share (through the folder beneath it, as by another machine)
// is left at first; no event tells when its writer is done, so the watch looks at it again at
// each look of the share and sorts it, whole, once it stopped changing.
TEST(ShareWatchTest, AFileLeftInUseOnAShareIsSortedOnceItsWriterIsDone) {
    TempFolder dir;
    const Inbox in(dir, true);
    if (!in.WhyNot().empty()) {
        GTEST_SKIP() << in.WhyNot();
    }
    MakeFolder(dir / "A");
    WriteFile(dir / "rules.tq", "{PDF}{" + (dir / "A") + "}\r\n");
    WriteFile(in.Beneath("log.pdf"), "line 1\n");
    auto writer = std::make_unique<WriterProcess>(in.Beneath("log.pdf"), "line 2\n");
    ASSERT_TRUE(writer->ok());
    BackgroundCli watch(dir.path(), {"--watch", "--no-history", "--rules=rules.tq", in.path()},
                        dir / "watch.err");
    ASSERT_TRUE(watch.Says("in use")) << watch.Err();
    writer.reset();  // writes its last line and closes the file
    // Across file systems the original goes once the copy is named and flushed.
    ASSERT_TRUE(WaitUntil([&] { return !Exists(in.Beneath("log.pdf")); }, 60)) << watch.Err();
    EXPECT_EQ(ReadFile(dir / "A/log.pdf"), "line 1\nline 2\n");
    EXPECT_EQ(watch.Stop(), 0);
}

// A watch started on a mount point before the stick or share is mounted: the mount is seen,
// said, and what it brings is sorted; so is the unmount.
TEST(ShareWatchTest, AWatchOnAMountPointSortsWhatTheMountBrings) {
    TempFolder dir;
    MakeFolder(dir / "media");
    MakeFolder(dir / "stick");
    MakeFolder(dir / "A");
    WriteFile(dir / "rules.tq", "{PDF}{" + (dir / "A") + "}\r\n");
    BackgroundCli watch(dir.path(), {"--watch", "--no-history", "--rules=rules.tq", dir / "media"},
                        dir / "watch.err");
    ASSERT_TRUE(watch.Says("Watching")) << watch.Err();
    WriteFile(dir / "stick/scan.pdf", "scanned");
    if (const std::string why = dir.MountBindfs(dir / "stick", dir / "media"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_TRUE(watch.Says("a file system was mounted or unmounted at")) << watch.Err();
    EXPECT_TRUE(WaitUntil([&] { return !Exists(dir / "stick/scan.pdf"); }, 60)) << watch.Err();
    EXPECT_EQ(ReadFile(dir / "A/scan.pdf"), "scanned");
    ASSERT_TRUE(dir.Unmount(dir / "media"));
    EXPECT_TRUE(WaitUntil(
        [&] { return Count(watch.Err(), "a file system was mounted or unmounted at") >= 2; }, 20))
        << watch.Err();
    EXPECT_EQ(watch.Stop(), 0);
}

// Two machines, one share: two watches on one folder through two FUSE mounts of it. Every file
// ends in the destination, whole, in one place, and is reported moved by one of them, once.
TEST(ShareWatchTest, TwoWatchesThroughTwoMountsMoveEachFileOnce) {
    TempFolder dir;
    MakeFolder(dir / "lower");
    MakeFolder(dir / "lower/in");
    MakeFolder(dir / "lower/out");
    for (const char* machine : {"one", "two"}) {
        if (const std::string why = dir.MountBindfs(dir / "lower", dir / machine); !why.empty()) {
            GTEST_SKIP() << why;
        }
        WriteFile(dir / (std::string(machine) + ".tq"),
                  "{PDF}{" + (dir / (std::string(machine) + "/out")) + "}\r\n");
    }
    BackgroundCli one(dir.path(), {"--watch", "--no-history", "--rules=one.tq", dir / "one/in"},
                      dir / "one.err");
    BackgroundCli two(dir.path(), {"--watch", "--no-history", "--rules=two.tq", dir / "two/in"},
                      dir / "two.err");
    ASSERT_TRUE(one.Says("Watching") && two.Says("Watching")) << one.Err() << two.Err();
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(dir / ("lower/in/f" + std::to_string(i) + ".pdf"), "file " + std::to_string(i));
    }
    const bool allThere =
        WaitUntil([&] { return ListNames(dir / "lower/out").size() == kFiles; }, 90);
    EXPECT_EQ(one.Stop(), 0);
    EXPECT_EQ(two.Stop(), 0);
    ASSERT_TRUE(allThere) << one.Err() << two.Err();
    EXPECT_EQ(ListNames(dir / "lower/in"), Names{}) << "nothing left, no temporary either";
    std::map<std::string, int> moved;  // file name -> how often reported moved
    for (const std::string& out : {one.Out(), two.Out()}) {
        for (const std::string& line : LinesStarting(out, "moved ")) {
            const std::string source = line.substr(6, line.find(' ', 6) - 6);
            ++moved[source.substr(source.rfind('/') + 1)];
        }
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".pdf";
        EXPECT_EQ(moved[name], 1) << name << "\n" << one.Out() << two.Out();
        EXPECT_EQ(ReadFile(dir / ("lower/out/" + name)), "file " + std::to_string(i));
    }
}

// A FUSE file system answers a look right after a change from the kernel's own guess of the
// change time, and only later from the file system beneath: a run's record must hold the real
// one, and undo must look at it, or nothing sorted onto a share could ever be undone.
TEST(ShareUndoTest, WhatARunPutOnAShareIsUndoneRightAfter) {
    struct Case {
        const char* name;
        const char* option;  // of the run
        bool sourceOnShare;  // the inbox on the share too: a rename there
        Names inAfterUndo;   // what the inbox holds again
    } cases[] = {
        {"moved onto the share", "--on-conflict=rename", false, {"a.pdf", "b.pdf"}},
        {"copied onto the share", "--copy", false, {"a.pdf", "b.pdf"}},
        {"moved within the share", "--on-conflict=rename", true, {"a.pdf", "b.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        MakeFolder(dir / "lower");
        if (const std::string why = dir.MountBindfs(dir / "lower", dir / "share"); !why.empty()) {
            GTEST_SKIP() << why;
        }
        const std::string in = c.sourceOnShare ? dir / "share/in" : dir / "in";
        MakeFolder(in);
        MakeFolder(dir / "share/out");
        for (const char* name : {"a.pdf", "b.pdf"}) {
            WriteFile(in + "/" + name, std::string("bytes of ") + name);
        }
        if (c.sourceOnShare) {
            // Files just written on a share are taken as in use until they settle.
            std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds + 1));
        }
        WriteFile(dir / "rules.tq", "{PDF}{" + (dir / "share/out") + "}\r\n");
        const std::string history = "--history=" + (dir / "history.sqlite3");
        const Result run = RunCli(dir.path(), {c.option, history, "--rules=rules.tq", in});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Result undo = RunCli(dir.path(), {history, "--undo"});
        EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
        EXPECT_EQ(ListNames(in), c.inAfterUndo) << undo.out;
        EXPECT_EQ(ListNames(dir / "share/out"), Names{}) << undo.out;
        EXPECT_EQ(ReadFile(in + "/a.pdf"), "bytes of a.pdf");
    }
}
