// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <QElapsedTimer>
#include <thread>

#include "DialogHarness.h"
#include "watch/FolderWatch.h"

namespace {

int ThreadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.';
        }
        ::closedir(d);
    }
    return n;
}

class WatchTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        MakeFolder(dir / "in");
        MakeFolder(dir / "out");
        WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "out") + "}\r\n");
    }
    // Shows `folder` (default: the source folder) and presses "Watchfolder" `presses` times.
    void StartWatching(ObservedDlg& d, int presses = 1, const std::string& folder = "") {
        d.m_strSourceFolder = folder.empty() ? dir / "in" : folder;
        d.CDialog::UpdateData(FALSE);
        for (int i = 0; i < presses; ++i) {
            Click(d, IDC_WATCH);
        }
    }
    bool Settles(ObservedDlg& d, int runs) {
        return WaitFor([&] { return d.runs >= runs && !d.JobInProgress(); });
    }
    // Waits until no run has started for a while; false when runs go on for `ms`.
    bool Quiet(ObservedDlg& d, int ms = 30000) {
        int last = -1;
        return WaitFor(
            [&] {
                const bool quiet = last == d.runs && !d.JobInProgress();
                last = d.runs;
                QTest::qWait(400);
                return quiet;
            },
            ms);
    }
};

}  // namespace

TEST_F(WatchTest, FileChangesAnywhereInTheTreeGiveSilentRuns) {
    MakeFolder(dir / "in/sub");
    MakeFolder(dir / "in/sub/deeper");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        StartWatching(d);
        EXPECT_TRUE(d.IsIconic());
        WriteFile(dir / "in/a.pdf", "x");
        ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/a.pdf"); }));
        EXPECT_TRUE(d.m_bAutoMode);

        ASSERT_TRUE(Quiet(d));
        const int before = d.runs;
        WriteFile(dir / "in/sub/deeper/b.txt", "x");
        EXPECT_TRUE(Settles(d, before + 1));
        // The status line says what is watched and what the last run did.
        EXPECT_NE(Text(d, IDC_STATUS).find("Watching " + (dir / "in")), std::string::npos);
        EXPECT_NE(d.GetWindowText().str().find("Watching in"), std::string::npos);

        // Execute after auto mode began: no "Done!".
        Execute(d);
    });
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(ListNames(dir / "in"), std::vector<std::string>{"sub"});
}

// A second watch of the same folder, however spelt, would only run every sort twice.
TEST_F(WatchTest, ASecondPressOnAWatchedFolderAddsNoWatch) {
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        StartWatching(d, 2);
        StartWatching(d, 1, dir / "in/../in/");
        EXPECT_EQ(d.WatchedFolders().size(), 1u);
        WriteFile(dir / "in/note.txt", "x");  // matches no rule, so the runs change nothing
        EXPECT_TRUE(Settles(d, 1));
        EXPECT_TRUE(Quiet(d));
        EXPECT_EQ(d.runs, 1);
    });
}

// Each watch sorts the folder it was started on, whatever the fields say later: Browse to
// another folder moves nothing of it, and a watch of that one sorts each folder on its own.
TEST_F(WatchTest, EachWatchSortsOnlyItsOwnFolder) {
    MakeFolder(dir / "other");
    WriteFile(dir / "other/b.pdf", "b");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        StartWatching(d);
        prompts.answers = {CString(dir / "other")};
        Click(d, IDC_BROWSE_SOURCE);
        ASSERT_EQ(Text(d, IDC_SOURCE_FOLDER), dir / "other");
        WriteFile(dir / "in/a.pdf", "a");
        ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/a.pdf"); }));
        ASSERT_TRUE(Quiet(d));
        EXPECT_TRUE(Exists(dir / "other/b.pdf"));  // never asked to be sorted

        Click(d, IDC_WATCH);
        EXPECT_EQ(d.WatchedFolders(),
                  (std::vector<CString>{CString(dir / "in"), CString(dir / "other")}));
        WriteFile(dir / "other/c.pdf", "c");
        ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/c.pdf"); }));
        EXPECT_TRUE(Exists(dir / "out/b.pdf"));
        EXPECT_NE(d.GetWindowText().str().find("Watching 2 folders"), std::string::npos);
    });
    EXPECT_TRUE(prompts.boxes.empty());
}

// Watchfolder checks what "Execute" checks: no folder, no rules, or a folder that is not there
// start no watch and say why, and the window stays as it is.
TEST_F(WatchTest, WatchfolderWithoutAUsableFolderOrRulesSaysWhy) {
    struct Case {
        std::string folder;
        std::string rules;
        std::string box;
    } cases[] = {
        {"", "{PDF}{/out}\r\n", "Error, you must specify the folder to sort!"},
        {"   ", "{PDF}{/out}\r\n", "Error, you must specify the folder to sort!"},
        {dir / "in", "", "Error, you must specify the files extension to use"},
        {dir / "missing", "{PDF}{/out}\r\n",
         "Cannot watch " + (dir / "missing") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        WriteFile("CONFIG.TQ", c.rules);
        prompts.boxes.clear();
        ObservedDlg dlg;
        Run(dlg, [&](ObservedDlg& d) {
            d.m_strSourceFolder = c.folder;
            d.CDialog::UpdateData(FALSE);
            Click(d, IDC_WATCH);
            EXPECT_FALSE(d.IsIconic()) << c.box;
            EXPECT_EQ(d.m_pWatchThread, nullptr);
            EXPECT_TRUE(d.WatchedFolders().empty());
        });
        ASSERT_EQ(prompts.boxes.size(), 1u) << c.box;
        EXPECT_EQ(prompts.boxes[0].text, c.box);
    }
}

TEST_F(WatchTest, ANotificationDuringACopyErrorBoxRunsOnceAfterIt) {
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "missing") + "}\r\n");
    WriteFile(dir / "in/a.pdf", "x");
    ObservedDlg dlg;
    int readsInBox = -1, readsAfterWait = -1;
    prompts.onBox = [&](const Prompts::Box& box) {
        if (box.caption != "Copy error" || readsInBox >= 0) {
            return;
        }
        readsInBox = dlg.runs;
        PostMessage(dlg.GetSafeHwnd(), g_nFolderChangeMsg, 0, 0);
        PostMessage(dlg.GetSafeHwnd(), g_nFolderChangeMsg, 0, 0);
        QTest::qWait(300);  // the box's loop runs meanwhile
        readsAfterWait = dlg.runs;
    };
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        Click(d, IDC_EXECUTE);
        EXPECT_TRUE(Settles(d, 2));
        EXPECT_TRUE(Quiet(d));
    });
    EXPECT_EQ(readsInBox, readsAfterWait);  // no run inside the waiting one
    EXPECT_EQ(dlg.runs, 2);                 // two notifications kept, one run after
    EXPECT_EQ(prompts.Texts(),
              (std::vector<std::string>{"Error during copy of file " + (dir / "in/a.pdf") +
                                            " in the folder " + (dir / "missing/a.pdf"),
                                        "Done!"}));
}

TEST_F(WatchTest, ClosingStopsAndJoinsEveryWatchThread) {
    int before = 0;
    ObservedDlg dlg;
    QElapsedTimer closing;
    Run(dlg, [&](ObservedDlg& d) {
        before = ThreadCount();  // Qt's own threads are up by now
        for (int i = 0; i < 10; ++i) {
            MakeFolder(dir / ("in" + std::to_string(i)));
            StartWatching(d, 1, dir / ("in" + std::to_string(i)));
        }
        EXPECT_EQ(ThreadCount(), before + 10);
        closing.start();
    });
    EXPECT_LT(closing.elapsed(), 1000);
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_EQ(dlg.m_pWatchThread, nullptr);
}

TEST_F(WatchTest, AFileStillBeingWrittenIsSortedWhenItsWriterCloses) {
    WriteFile(dir / "in/scan.pdf", "first page");
    WriterProcess writer(dir / "in/scan.pdf", ", last page");
    ASSERT_TRUE(writer.ok());
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        StartWatching(d);
        WriteFile(dir / "in/other.pdf", "x");  // a run that must leave scan.pdf alone
        ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/other.pdf"); }));
        EXPECT_TRUE(Exists(dir / "in/scan.pdf"));
        writer.Release();
        ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/scan.pdf"); }));
        EXPECT_EQ(ReadFile(dir / "out/scan.pdf"), "first page, last page");
    });
}

TEST_F(WatchTest, ABurstOfFilesEndsSortedWithFarFewerRuns) {
    constexpr int kFiles = 2000;
    ObservedDlg dlg;
    int runs = 0;
    Run(dlg, [&](ObservedDlg& d) {
        StartWatching(d);
        const int runsBefore = d.runs;
        std::thread creator([&] {
            for (int i = 0; i < kFiles; ++i) {
                WriteFile(dir / ("in/burst" + std::to_string(i) + ".pdf"), "x");
            }
        });
        const bool sorted = WaitFor(
            [&] { return ListNames(dir / "out").size() == static_cast<std::size_t>(kFiles); },
            60000);
        creator.join();
        ASSERT_TRUE(sorted) << ListNames(dir / "out").size();
        // Idle again: the runs that the program's own moves cause come to an end.
        ASSERT_TRUE(Quiet(d));
        runs = d.runs - runsBefore;
    });
    EXPECT_TRUE(ListNames(dir / "in").empty());
    EXPECT_LT(runs, kFiles / 10);
    EXPECT_TRUE(prompts.boxes.empty());
}

// The copies land inside the watched tree: each real change gives at most one extra run, since
// a copy that replaces an earlier one changes no name.
TEST_F(WatchTest, ACopyModeWatchWithItsDestinationInsideTheTreeSettles) {
    MakeFolder(dir / "in/sorted");
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "in/sorted") + "}\r\n");
    ObservedDlg dlg;
    std::vector<int> runs;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_bKeepOriginals = TRUE;
        StartWatching(d);
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
            const int before = d.runs;
            WriteFile(dir / (std::string("in/") + name), name);
            ASSERT_TRUE(WaitFor([&] { return Exists(dir / (std::string("in/sorted/") + name)); }));
            ASSERT_TRUE(Quiet(d, 10000)) << "the watch keeps sorting";
            runs.push_back(d.runs - before);
        }
    });
    for (const int n : runs) {
        EXPECT_LE(n, 2);
    }
    EXPECT_EQ(ListNames(dir / "in/sorted"), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
}

// The watched folder renamed away and made again: the status says so, and the new folder is
// watched and sorted.
TEST_F(WatchTest, AWatchedFolderThatGoesAndComesBackIsSortedAgain) {
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        StartWatching(d);
        ASSERT_EQ(std::rename((dir / "in").c_str(), (dir / "old").c_str()), 0);
        ASSERT_TRUE(WaitFor(
            [&] { return Text(d, IDC_STATUS).find("renamed or deleted") != std::string::npos; }));
        WriteFile(dir / "old/stale.pdf", "x");
        MakeFolder(dir / "in");
        WriteFile(dir / "in/a.pdf", "x");
        ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/a.pdf"); }));
        QTest::qWait(300);
        EXPECT_TRUE(Exists(dir / "old/stale.pdf"));  // the old folder is not followed
    });
    EXPECT_TRUE(prompts.boxes.empty());
}

// A copying watch remembers what it copied: a change elsewhere in the folder copies no
// unchanged original again (its copy keeps its inode, nothing new goes to the trash), an
// edited one is copied anew.
TEST_F(WatchTest, ACopyingWatchCopiesNoUnchangedOriginalAgain) {
    WriteFile(dir / "in/a.pdf", "first");
    ObservedDlg dlg;
    ino_t first = 0, after = 0;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_bKeepOriginals = TRUE;
        StartWatching(d);
        WriteFile(dir / "in/b.pdf", "b");
        ASSERT_TRUE(
            WaitFor([&] { return Exists(dir / "out/a.pdf") && Exists(dir / "out/b.pdf"); }));
        ASSERT_TRUE(Quiet(d));
        struct stat st {};
        ::stat((dir / "out/a.pdf").c_str(), &st);
        first = st.st_ino;
        const int before = d.runs;
        WriteFile(dir / "in/note.txt", "x");  // a change that sorts nothing
        ASSERT_TRUE(Settles(d, before + 1));
        ASSERT_TRUE(Quiet(d));
        ::stat((dir / "out/a.pdf").c_str(), &st);
        after = st.st_ino;
        WriteFile(dir / "in/a.pdf", "second, edited");  // no change of names: no run yet
        WriteFile(dir / "in/note2.txt", "x");
        ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "out/a.pdf") == "second, edited"; }));
    });
    EXPECT_EQ(first, after);
    EXPECT_TRUE(prompts.boxes.empty());
}
