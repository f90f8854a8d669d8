// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>

#include "RecordingHost.h"
#include "TempFolder.h"
#include "history/Recorder.h"
#include "kit/files/Paths.h"
#include "kit/transfer/TransferSteps.h"

namespace {

class SortRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        MakeFolder(dir / "B");
        host.controls.source = dir / "in";
    }
    void Files(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            WriteFile(dir / (std::string("in/") + name), std::string("content of ") + name);
        }
    }
    std::vector<std::string> In(const char* sub) const { return ListNames(dir / sub); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : host.boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }

    TempFolder dir;
    RecordingHost host;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(SortRunTest, TokensAreCutAtCommasAsWritten) {
    struct Case {
        const char* list;
        Names moved;
        Names statuses;
    } cases[] = {
        {"PDF,DOC", {"a.pdf", "b.doc"}, {"Move files PDF in D", "Move files DOC in D"}},
        {"PDF,DOC,", {"a.pdf", "b.doc"}, {"Move files PDF in D", "Move files DOC in D"}},
        {"pdf", {"a.pdf"}, {"Move files pdf in D"}},
        {"PDF,,DOC", {"a.pdf", "b.doc"}, {"Move files PDF in D", "Move files DOC in D"}},
        {",PDF", {"a.pdf"}, {"Move files PDF in D"}},
        {"PDF, DOC", {"a.pdf"}, {"Move files PDF in D"}},  // " DOC" matches nothing
        {"", {}, {}},
        {"TAR.GZ", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TempFolder d;
        MakeFolder(d / "in");
        MakeFolder(d / "D");
        for (const char* name : {"a.pdf", "b.doc", "c.txt", "x.tar.gz", "noext"}) {
            WriteFile(d / (std::string("in/") + name), name);
        }
        RecordingHost h;
        h.controls.source = d / "in";
        h.AddRule(c.list, d / "D");
        h.OnBnClickedExecute();
        EXPECT_EQ(ListNames(d / "D"), c.moved);
        Names statuses;
        for (const std::string& s : h.statuses) {
            if (!s.empty()) {
                statuses.push_back(s.substr(0, s.find(" in ")) + " in D");
            }
        }
        EXPECT_EQ(statuses, c.statuses);
        ASSERT_EQ(h.boxes.size(), 1u);
        EXPECT_EQ(h.boxes[0].text, "Done!");
        EXPECT_EQ(h.boxes[0].caption, "Information");
        EXPECT_EQ(h.boxes[0].style, MB_ICONINFORMATION);
    }
}

TEST_F(SortRunTest, StatusAndExtensionControlsShowTheTokenBeforeItsFirstCopy) {
    Files({"a.pdf"});
    host.AddRule("pdf", dir / "A");
    host.controls.extensions = "TYPED";
    host.controls.destination = "/shown/dest";
    host.controls.keep = TRUE;
    host.OnBnClickedExecute();
    ASSERT_GE(host.statuses.size(), 2u);
    EXPECT_EQ(host.statuses[0], "Copy files pdf in " + (dir / "A"));
    // The run's working copy of the list, comma appended, is what edit 1004 showed meanwhile.
    EXPECT_EQ(host.controls.extensions, "");
    EXPECT_EQ(host.controls.status, "");
    EXPECT_EQ(host.controls.destination, "/shown/dest");
    EXPECT_EQ(host.controls.keep, TRUE);
    EXPECT_EQ(host.controls.source, dir / "in/");
    EXPECT_EQ(host.m_strSourceFolder.str(), dir / "in/");
    EXPECT_EQ(host.m_arrExtensions[0].str(), "pdf");  // the rule itself is untouched
    EXPECT_EQ(host.m_arrFoundFiles.GetSize(), 1);
}

TEST_F(SortRunTest, TwoRulesOnOneExtensionMoveIntoTheFirstOrCopyIntoBoth) {
    Files({"a.pdf", "b.PDF"});
    host.AddRule("PDF", dir / "A");
    host.AddRule("PDF", dir / "B");
    host.OnBnClickedExecute();
    EXPECT_EQ(In("A"), (Names{"a.pdf", "b.PDF"}));
    EXPECT_EQ(In("B"), Names{});
    EXPECT_EQ(In("in"), Names{});

    Files({"c.pdf"});
    host.controls.keep = TRUE;
    host.OnBnClickedExecute();
    EXPECT_EQ(In("B"), Names{"c.pdf"});
    EXPECT_EQ(In("in"), Names{"c.pdf"});
    EXPECT_EQ(ReadFile(dir / "A/c.pdf"), "content of c.pdf");
}

TEST_F(SortRunTest, AnExtensionNamedTwiceCopiesOntoTheSameTarget) {
    Files({"a.pdf"});
    host.AddRule("PDF,PDF", dir / "A");
    host.controls.keep = TRUE;
    host.OnBnClickedExecute();
    EXPECT_EQ(In("A"), Names{"a.pdf"});
    EXPECT_EQ(In("in"), Names{"a.pdf"});
    ASSERT_EQ(host.boxes.size(), 1u);  // only "Done!"
}

TEST_F(SortRunTest, SubfoldersAreNeverTouched) {
    Files({"a.pdf"});
    MakeFolder(dir / "in/x.pdf");
    MakeFolder(dir / "in/sub");
    WriteFile(dir / "in/sub/deep.pdf", "deep");
    host.AddRule("PDF", dir / "A");
    host.OnBnClickedExecute();
    EXPECT_EQ(In("A"), Names{"a.pdf"});
    EXPECT_EQ(In("in"), (Names{"sub", "x.pdf"}));
    EXPECT_EQ(In("in/sub"), Names{"deep.pdf"});
}

TEST_F(SortRunTest, CopyErrorsComeInPathOrderAndLeaveTheSources) {
    Files({"a.pdf", "B.PDF"});
    host.AddRule("PDF", dir / "missing");
    host.OnBnClickedExecute();
    EXPECT_EQ(BoxTexts(), (Names{"Error during copy of file " + (dir / "in/B.PDF") +
                                     " in the folder " + (dir / "missing/B.PDF"),
                                 "Error during copy of file " + (dir / "in/a.pdf") +
                                     " in the folder " + (dir / "missing/a.pdf"),
                                 "Done!"}));
    EXPECT_EQ(host.boxes[0].caption, "Copy error");
    EXPECT_EQ(host.boxes[0].style, MB_ICONERROR);
    EXPECT_EQ(In("in"), (Names{"B.PDF", "a.pdf"}));
    EXPECT_FALSE(Exists(dir / "missing"));
}

TEST_F(SortRunTest, DestinationEqualToTheSourceKeepsEveryFile) {
    Files({"a.pdf", "b.pdf"});
    host.AddRule("PDF", dir / "in");
    host.OnBnClickedExecute();
    EXPECT_EQ(In("in"), (Names{"a.pdf", "b.pdf"}));
    EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "content of a.pdf");
    ASSERT_EQ(host.boxes.size(), 3u);
    EXPECT_EQ(host.boxes[0].text, "Error during copy of file " + (dir / "in/a.pdf") +
                                      " in the folder " + (dir / "in/a.pdf"));
}

TEST_F(SortRunTest, DestinationWithTrailingSeparatorAndExistingTarget) {
    Files({"a.pdf"});
    WriteFile(dir / "A/a.pdf", "older");
    host.AddRule("PDF", dir / "A/");
    host.OnBnClickedExecute();
    EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "content of a.pdf");
    EXPECT_EQ(In("in"), Names{});
    EXPECT_EQ(BoxTexts(), Names{"Done!"});
}

// The window replaces a taken name; the old version is kept in the trash, which the record
// names, and the run ends as before.
TEST_F(SortRunTest, AReplacedFileIsKeptInTheTrash) {
    Files({"a.pdf", "b.doc"});
    WriteFile(dir / "A/a.pdf", "older a");
    WriteFile(dir / "B/b.doc", "older b");
    host.AddRule("PDF", dir / "A");
    host.AddRule("DOC", dir / "B");
    host.controls.keep = TRUE;
    host.OnBnClickedExecute();
    EXPECT_EQ(BoxTexts(), Names{"Done!"});
    ASSERT_EQ(host.records.size(), 2u);
    for (const FileRecord& r : host.records) {
        SCOPED_TRACE(r.source);
        EXPECT_EQ(r.outcome, FileOutcome::copied) << r.result.Cause();
        const std::string name(r.source.Name());
        EXPECT_EQ(ReadFile(r.target), "content of " + name);
        EXPECT_EQ(ReadFile(r.replacedKeptAt), "older " + name.substr(0, 1));
        const std::string trash = r.replacedKeptAt.substr(0, r.replacedKeptAt.rfind("/files/"));
        // Named as the trash named it: another test of this process may have trashed a
        // file of the same name first.
        const std::string kept = r.replacedKeptAt.substr(r.replacedKeptAt.rfind('/') + 1);
        const std::string info = ReadFile(trash + "/info/" + kept + ".trashinfo");
        EXPECT_NE(info.find("\nPath=" + r.target + "\n"), std::string::npos) << info;
    }
}

TEST_F(SortRunTest, AnEmptyDestinationNeverWritesIntoTheRoot) {
    Files({"zz-dorvalex-test.pdf"});
    host.AddRule("PDF", "");
    host.OnBnClickedExecute();
    EXPECT_FALSE(Exists("/zz-dorvalex-test.pdf"));
    EXPECT_EQ(In("in"), Names{"zz-dorvalex-test.pdf"});
    EXPECT_EQ(BoxTexts(), (Names{"Error during copy of file " + (dir / "in/zz-dorvalex-test.pdf") +
                                     " in the folder /zz-dorvalex-test.pdf",
                                 "Done!"}));
}

TEST_F(SortRunTest, InputErrorsStopBeforeAnythingChanges) {
    Files({"a.pdf"});
    // No folder (only blanks): the first check.
    host.controls.source = "  \t";
    host.controls.extensions = "TYPED";
    host.AddRule("PDF", dir / "A");
    host.OnBnClickedExecute();
    EXPECT_EQ(BoxTexts(), Names{"Error, you must specify the folder to sort!"});
    EXPECT_EQ(host.boxes[0].caption, "");
    EXPECT_EQ(host.boxes[0].style, MB_OK);
    EXPECT_TRUE(host.statuses.empty());  // controls untouched
    EXPECT_EQ(host.controls.extensions, "TYPED");

    // No rules: the second check, also in batch and auto mode.
    RecordingHost empty;
    empty.controls.source = dir / "in";
    empty.arguments.Add(dir / "in");
    empty.m_bAutoMode = TRUE;
    empty.OnBnClickedExecute();
    EXPECT_EQ(empty.boxes.size(), 1u);
    EXPECT_EQ(empty.boxes[0].text, "Error, you must specify the files extension to use");
    EXPECT_TRUE(empty.endings.empty());
    EXPECT_TRUE(empty.statuses.empty());
    EXPECT_EQ(empty.m_strSourceFolder.str(), dir / "in");
    EXPECT_EQ(In("in"), Names{"a.pdf"});
}

TEST_F(SortRunTest, ArraysOfDifferentSizesTouchNothing) {
    Files({"a.pdf"});
    host.AddRule("PDF", dir / "A");
    host.m_arrDestinations.Add(dir / "B");
    host.OnBnClickedExecute();
    EXPECT_EQ(In("in"), Names{"a.pdf"});
    EXPECT_EQ(BoxTexts(), Names{"Done!"});
}

TEST_F(SortRunTest, BatchModeEndsTheDialogAndAutoModeIsSilent) {
    Files({"a.pdf", "b.doc"});
    host.AddRule("PDF", dir / "A");
    host.AddRule("DOC", dir / "missing");
    host.arguments.Add(dir / "in");
    host.OnBnClickedExecute();
    EXPECT_EQ(host.endings, std::vector<int>{IDOK});
    EXPECT_EQ(host.boxes.size(), 1u);  // the copy error, and no "Done!"

    RecordingHost auto_;
    auto_.controls.source = dir / "in";
    auto_.AddRule("DOC", dir / "missing");
    auto_.m_bAutoMode = TRUE;
    auto_.OnBnClickedExecute();
    EXPECT_TRUE(auto_.boxes.empty());
    EXPECT_TRUE(auto_.endings.empty());
    EXPECT_EQ(In("in"), Names{"b.doc"});
}

TEST_F(SortRunTest, MissingSourceFolderFindsNothing) {
    host.controls.source = dir / "nowhere";
    host.AddRule("PDF", dir / "A");
    host.OnBnClickedExecute();
    EXPECT_EQ(BoxTexts(), Names{"Done!"});
}

TEST_F(SortRunTest, AFileStillBeingWrittenStaysForTheNextRun) {
    Files({"scan.pdf"});
    WriterProcess writer(dir / "in/scan.pdf", " and the rest");
    ASSERT_TRUE(writer.ok());
    host.AddRule("PDF", dir / "A");
    host.OnBnClickedExecute();
    EXPECT_EQ(In("in"), Names{"scan.pdf"});
    EXPECT_EQ(host.boxes.size(), 2u);  // "Copy error", "Done!"
    writer.Release();
    host.OnBnClickedExecute();
    EXPECT_EQ(ReadFile(dir / "A/scan.pdf"), "content of scan.pdf and the rest");
    EXPECT_EQ(In("in"), Names{});
}

// Each token sees the folder as it is when its turn comes, whoever changed it meanwhile.
TEST_F(SortRunTest, EachTokenSeesFilesThatCameOrWentDuringTheRun) {
    class ChangingHost : public RecordingHost {
    public:
        bool ShouldStop() override {
            if (!done && m_strStatus.str().rfind("Move files PDF", 0) == 0) {
                done = true;
                change();
            }
            return false;
        }
        std::function<void()> change;
        bool done = false;
    } h;
    h.controls.source = dir / "in";
    Files({"a.pdf", "b.doc", "gone.doc"});
    h.change = [&] {
        WriteFile(dir / "in/late.pdf", "late");
        WriteFile(dir / "in/late.doc", "late");
        ::unlink((dir / "in/gone.doc").c_str());
    };
    h.AddRule("PDF,DOC,PDF", dir / "A");
    h.OnBnClickedExecute();
    EXPECT_EQ(In("A"), (Names{"a.pdf", "b.doc", "late.doc", "late.pdf"}));
    EXPECT_EQ(In("in"), Names{});
    ASSERT_EQ(h.boxes.size(), 1u);  // no copy error for the file that went
    EXPECT_EQ(h.boxes[0].text, "Done!");
}

// A run killed at any moment leaves every file whole at its source, its target, or both: when
// moves are renames (even trials) and when they are copies from a tmpfs (odd trials).
TEST(SortRunKillTest, EveryFileIsWholeSomewhereAfterAKill) {
    constexpr int kFiles = 2000;
    std::mt19937 gen(12345);
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        TempFolder dir;
        if (trial % 2 == 1 && !dir.MountTmpfs("in", 64 << 20)) {
            continue;  // no mounting here: the rename trials still run
        }
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        MakeFolder(dir / "B");
        std::vector<std::string> contents(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            contents[static_cast<std::size_t>(i)] =
                std::string(static_cast<std::size_t>(1 + (i * 37) % 9000),
                            static_cast<char>('a' + i % 26)) +
                std::to_string(i);
            WriteFile(dir / ("in/f" + std::to_string(i) + (i % 2 ? ".pdf" : ".doc")),
                      contents[static_cast<std::size_t>(i)]);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RecordingHost host;
            host.controls.source = dir / "in";
            host.AddRule("PDF", dir / "A");
            host.AddRule("DOC", dir / "B");
            host.OnBnClickedExecute();
            ::_exit(0);
        }
        // Renames are fast: those trials are killed sooner to land inside the run.
        const unsigned most = trial % 2 == 1 ? 150000 : 30000;
        ::usleep(std::uniform_int_distribution<unsigned>(0, most)(gen));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + (i % 2 ? ".pdf" : ".doc");
            const std::string target = dir / ((i % 2 ? "A/" : "B/") + name);
            ASSERT_TRUE(WholeAtSourceOrTarget(dir / ("in/" + name), target,
                                              contents[static_cast<std::size_t>(i)]));
        }
        // Anything else in a destination is a named temporary, never a target name.
        for (const char* sub : {"A", "B"}) {
            for (const std::string& name : ListNames(dir / sub)) {
                if (name.rfind("f", 0) != 0) {
                    EXPECT_EQ(name.rfind(".dorvalex-", 0), 0u) << name;
                }
            }
        }
    }
}

// A stop asked in the middle of one token's files ends the run after the file in hand, with the
// batch of files moved across file systems completed: none stands in two places, none of the
// rest was touched, and the result says it was stopped.
TEST(SortRunStopTest, AStopInTheMiddleOfATokenCompletesItsBatch) {
    TempFolder dir;
    if (!dir.MountTmpfs("in", 8 << 20)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    MakeFolder(dir / "A");
    class StoppingHost : public CSortRunHost {
    public:
        bool ShouldStop() override { return ++asked > 10; }
        void OnFileDone(const FileRecord& r) override { records.push_back(r); }
        int asked = 0;
        std::vector<FileRecord> records;
    } host;
    for (int i = 0; i < 30; ++i) {
        WriteFile(dir / ("in/f" + std::to_string(100 + i) + ".pdf"), "x");
    }
    host.m_strSourceFolder = dir / "in";
    host.m_arrExtensions.Add("PDF,DOC");
    host.m_arrDestinations.Add(dir / "A");
    const SortRunResult result = host.Run();
    EXPECT_TRUE(result.bStopped);
    ASSERT_FALSE(host.records.empty());
    EXPECT_LT(host.records.size(), 30u);
    EXPECT_EQ(result.nTransferred, host.records.size());
    for (const FileRecord& r : host.records) {
        EXPECT_EQ(r.outcome, FileOutcome::moved) << r.source << ": " << r.result.Cause();
    }
    for (int i = 0; i < 30; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + ".pdf";
        EXPECT_NE(Exists(dir / ("in/" + name)), Exists(dir / ("A/" + name))) << name;
    }
}

// Across file systems, the tokens' moves share one flush (each makes the target commit) until
// an extension comes again, whose scan must not find the originals still waiting: every file
// goes once, to its first rule, and a file left still gets its box.
TEST(SortRunFlushTest, TokensShareAFlushUntilAnExtensionComesAgain) {
    // A recorded run lists the next token while this one's last batch moves: it too must wait.
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded" : "not recorded");
        TempFolder dir;
        if (!dir.MountTmpfs("in", 8 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "A");
        MakeFolder(dir / "B");
        MakeFolder(dir / "A/left.doc");  // a folder stands under the name: left.doc is left
        for (const char* name : {"a.pdf", "b.doc", "c.PDF", "left.doc"}) {
            WriteFile(dir / (std::string("in/") + name), name);
        }
        RecordingHost host;
        history::Recorder recorder({true, dir / "history.sqlite3", 90}, nullptr);
        if (recorded) {
            host.m_pRecorder = &recorder;
            host.m_historyRun = {"test", "window", "", "", "", ""};
        }
        host.controls.source = dir / "in";
        host.AddRule("PDF,DOC", dir / "A");
        host.AddRule("pdf", dir / "B");
        std::vector<std::string> steps;
        SetTransferHook([&](TransferStep step, const std::string&) {
            if (step == TransferStep::beforeFlush) {
                steps.push_back("flush");
            }
        });
        host.OnBnClickedExecute();
        SetTransferHook(nullptr);
        EXPECT_EQ(ListNames(dir / "A"), (Names{"a.pdf", "b.doc", "c.PDF", "left.doc"}));
        EXPECT_EQ(ListNames(dir / "B"), Names{});
        EXPECT_EQ(ListNames(dir / "in"), Names{"left.doc"});
        EXPECT_EQ(steps, Names{"flush"});
        EXPECT_EQ(host.records.size(), 4u);  // each file once: none found again, gone
        ASSERT_EQ(host.boxes.size(), 2u);    // the copy error, then "Done!"
        EXPECT_EQ(host.boxes[0].caption, "Copy error");
    }
}

// A file that someone else took away before the run reached it is gone: no box, not left.
TEST_F(SortRunTest, AFileTakenAwayFirstIsGoneNotLeft) {
    class TakingHost : public RecordingHost {
    public:
        void ChooseTarget(FileRecord& r) override {
            if (r.source.str().find("b.pdf") != std::string::npos) {
                ::unlink(r.source.c_str());
            }
        }
    } h;
    h.controls.source = dir / "in";
    Files({"a.pdf", "b.pdf"});
    h.AddRule("PDF", dir / "A");
    h.OnBnClickedExecute();
    EXPECT_EQ(h.m_runResult.nGone, 1u);
    EXPECT_EQ(h.m_runResult.nLeft, 0u);
    EXPECT_EQ(h.m_runResult.nTransferred, 1u);
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text, "Done!");
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.records[1].outcome, FileOutcome::gone);
}

// On a case-insensitive destination two names of one inbox map to one file: the window's
// replace must not overwrite the first, whose original is gone by then.
TEST_F(SortRunTest, OnACaseInsensitiveDestinationTheSecondNameFailsAndStays) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/fuse here";
    }
    if (std::system("command -v ciopfs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ciopfs (case-insensitive FUSE folder) is not installed; Debian 12 has "
                        "no package of it";
    }
    MakeFolder(dir / "backing");
    MakeFolder(dir / "ci");
    if (std::system(("ciopfs '" + (dir / "backing") + "' '" + (dir / "ci") + "'").c_str()) != 0) {
        GTEST_SKIP() << "ciopfs cannot mount here";
    }
    Files({"a.pdf", "A.PDF"});
    host.AddRule("PDF", dir / "ci");
    host.OnBnClickedExecute();
    ::umount2((dir / "ci").c_str(), MNT_DETACH);
    ASSERT_EQ(host.records.size(), 2u);
    EXPECT_EQ(host.records[0].outcome, FileOutcome::moved);
    EXPECT_EQ(host.records[1].result.check, TransferCheck::targetFromThisRun);
    EXPECT_EQ(In("in"), Names{FileNamePart(host.records[1].source.str()).str()});
    EXPECT_EQ(BoxTexts().size(), 2u);  // "Copy error", "Done!"
}

namespace {

// Whether a writer opening `path` now would be kept waiting by a lease.
bool Leased(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd < 0 && errno == EWOULDBLOCK;
}

// Takes a target with the same bytes as sorted already: its original waits, leased, for the
// batch's flush, as a move across file systems does.
class DuplicateAwareHost : public RecordingHost {
public:
    void ChooseTarget(FileRecord& record) override {
        if (Exists(record.target) && ReadFile(record.target) == ReadFile(record.source)) {
            record.choice = TargetChoice::alreadySorted;
        }
    }
    int MessageBox(const CString& text, const CString& caption, unsigned style) override {
        for (const std::string& name : ListNames(m_strSourceFolder.str())) {
            leasedDuringABox = leasedDuringABox || Leased(m_strSourceFolder.str() + name);
        }
        return RecordingHost::MessageBox(text, caption, style);
    }
    bool leasedDuringABox = false;
};

}  // namespace

// A copy-error box waits until the token's files are settled: while it is up, no file of the
// run is held under a lease, which would stall its writer for the kernel's lease-break time.
TEST_F(SortRunTest, NoFileIsLeasedWhileACopyErrorBoxIsUp) {
    DuplicateAwareHost h;
    h.controls.source = dir / "in";
    h.AddRule("PDF", dir / "A");
    WriteFile(dir / "in/a.pdf", "same");
    WriteFile(dir / "A/a.pdf", "same");
    WriteFile(dir / "in/b.pdf", "b");
    MakeFolder(dir / "A/b.pdf");  // a folder stands under the name: b.pdf is left
    h.OnBnClickedExecute();
    EXPECT_FALSE(h.leasedDuringABox);
    ASSERT_EQ(h.boxes.size(), 2u);
    EXPECT_EQ(h.boxes[0].caption, "Copy error");
    EXPECT_EQ(In("in"), Names{"b.pdf"});  // a.pdf was sorted already: its original went
}

// What the scan read of a file travels with it: the record's names and the entry's facts are
// the listing's, not looked up again.
// A run without a history reads nothing of a plain file before it opens it: the record's entry
// says so, and the size it reports is the open file's, for a move as for a copy.
TEST_F(SortRunTest, EachRecordCarriesItsSizeThoughTheScanReadNoFacts) {
    host.AddRule("PDF", dir / "A");
    for (const BOOL keep : {FALSE, TRUE}) {
        SCOPED_TRACE(keep ? "copy" : "move");
        host.records.clear();
        WriteFile(dir / "in/a.pdf", std::string(1234, 'a'));
        host.controls.keep = keep;
        host.OnBnClickedExecute();
        ASSERT_EQ(host.records.size(), 1u);
        const FileRecord& r = host.records[0];
        EXPECT_EQ(r.source.Name(), "a.pdf");
        EXPECT_EQ(r.target.str(), dir / "A/a.pdf");
        EXPECT_EQ(r.target.Name(), "a.pdf");
        EXPECT_FALSE(r.entry.bRead);
        EXPECT_FALSE(r.listed.bKnown);
        EXPECT_EQ(r.ullBytes, 1234u);
        EXPECT_EQ(r.outcome, keep ? FileOutcome::copied : FileOutcome::moved);
        ::unlink((dir / "A/a.pdf").c_str());
        ::unlink((dir / "in/a.pdf").c_str());
    }
}

// A watch that copies (the window's runs in auto mode) remembers the originals it copied: an
// original unchanged since, whose copy stands unchanged, is passed over without a record and
// unread; an edited original, or one whose copy went or changed, is copied again. A run
// outside auto mode copies everything, as ever.
TEST_F(SortRunTest, AWatchThatCopiesPassesOverWhatItCopiedUnchanged) {
    Files({"a.pdf", "b.pdf", "c.pdf"});
    host.AddRule("PDF", dir / "A");
    host.controls.keep = TRUE;
    host.m_bAutoMode = TRUE;
    auto copied = [&] {
        host.records.clear();
        host.OnBnClickedExecute();
        Names names;
        for (const FileRecord& r : host.records) {
            EXPECT_EQ(r.outcome, FileOutcome::copied) << r.source << ": " << r.result.Cause();
            names.emplace_back(r.source.Name());
        }
        return names;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        Names copied;
    } steps[] = {
        {"first run", [] {}, {"a.pdf", "b.pdf", "c.pdf"}},
        {"nothing changed", [] {}, {}},
        {"an original edited", [&] { WriteFile(dir / "in/a.pdf", "edited"); }, {"a.pdf"}},
        {"a copy deleted", [&] { ::unlink((dir / "A/b.pdf").c_str()); }, {"b.pdf"}},
        {"a copy edited", [&] { WriteFile(dir / "A/c.pdf", "changed copy"); }, {"c.pdf"}},
        {"nothing changed again", [] {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(copied(), step.copied);
    }
    EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "edited");
    EXPECT_EQ(ReadFile(dir / "A/c.pdf"), "content of c.pdf");

    RecordingHost manual;  // no watch: every run copies every file
    manual.AddRule("PDF", dir / "A");
    manual.controls.source = dir / "in";
    manual.controls.keep = TRUE;
    manual.OnBnClickedExecute();
    manual.OnBnClickedExecute();
    EXPECT_EQ(manual.records.size(), 6u);
}

// Every rule that names a destination reaches it through the folder the run opened first: a
// link swapped in for it between two rules is never followed.
TEST_F(SortRunTest, ALaterRuleReachesItsDestinationThroughTheFolderOpenedFirst) {
    class SwappingHost : public RecordingHost {
    public:
        std::function<void()> onThirdToken;
        int tokens = 0;
        void PrepareDestination(const CString&) override {
            if (++tokens == 3) {
                onThirdToken();
            }
        }
    } h;
    h.controls.source = dir / "in";
    Files({"a.pdf", "b.doc", "c.txt"});
    MakeFolder(dir / "elsewhere");
    h.onThirdToken = [&] {
        ASSERT_EQ(::rename((dir / "A").c_str(), (dir / "A.moved").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "A").c_str()), 0);
    };
    h.AddRule("PDF", dir / "A");
    h.AddRule("TXT", dir / "B");
    h.AddRule("DOC", dir / "A");
    h.OnBnClickedExecute();
    EXPECT_EQ(In("A.moved"), (Names{"a.pdf", "b.doc"}));
    EXPECT_EQ(In("B"), Names{"c.txt"});
    EXPECT_EQ(In("elsewhere"), Names{});
}

// Where no trash can keep the file under a target's name, the window replaces nothing: the file
// stays in the inbox and its "Copy error" box says so.
TEST_F(SortRunTest, WithoutATrashForTheOldVersionTheFileStaysWithACopyError) {
    TempFolder top;
    if (!top.MountTmpfs("top", 1 << 20)) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    WriteFile(top / ("top/.Trash-" + std::to_string(::getuid())), "not a folder");
    MakeFolder(top / "top/A");
    WriteFile(top / "top/A/a.pdf", "the only old version");
    Files({"a.pdf"});
    host.AddRule("PDF", top / "top/A");
    host.OnBnClickedExecute();
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].outcome, FileOutcome::left);
    EXPECT_EQ(host.records[0].result.Cause(), "no trash could keep the file there");
    EXPECT_EQ(ReadFile(top / "top/A/a.pdf"), "the only old version");
    EXPECT_EQ(In("in"), Names{"a.pdf"});
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].caption, "Copy error");
}
