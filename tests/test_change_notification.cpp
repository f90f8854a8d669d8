// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "TempFolder.h"
#include "kit/files/InUseFiles.h"
#include "kit/notify/ChangeNotification.h"
#include "kit/transfer/FileCopy.h"

namespace {

// inotify queues an event before the system call that caused it returns, so a drain right
// after the action sees everything it caused.
bool ChangedNow(ChangeNotification& change) {
    bool changed = false;
    EXPECT_TRUE(change.Drain(changed));
    return changed;
}

}  // namespace

TEST(ChangeNotificationTest, OnlyFileNamesCountAnywhereInTheTree) {
    TempFolder dir;
    MakeFolder(dir / "sub");
    MakeFolder(dir / "sub/deeper");
    WriteFile(dir / "existing.pdf", "x");
    WriteFile(dir / "replaced.pdf", "old");
    WriteFile(dir / "leaves.pdf", "x");
    TempFolder outside;  // a trash, say
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir.path() + "/", true));
    EXPECT_EQ(change.WatchCount(), 3u);
    EXPECT_FALSE(ChangedNow(change));

    struct Step {
        const char* what;
        std::function<void()> action;
        bool counts;
    } steps[] = {
        {"create", [&] { WriteFile(dir / "new.pdf", "x"); }, true},
        {"write into an existing file", [&] { WriteFile(dir / "existing.pdf", "more"); }, false},
        {"rename", [&] { std::rename((dir / "new.pdf").c_str(), (dir / "renamed.pdf").c_str()); },
         true},
        {"delete", [&] { ::unlink((dir / "renamed.pdf").c_str()); }, true},
        {"create two levels down", [&] { WriteFile(dir / "sub/deeper/a.txt", "x"); }, true},
        {"empty subfolder", [&] { MakeFolder(dir / "sub/empty"); }, false},
        {"file in the new subfolder", [&] { WriteFile(dir / "sub/empty/b.txt", "x"); }, true},
        {"touch a time", [&] { ::utimensat(AT_FDCWD, (dir / "existing.pdf").c_str(), nullptr, 0); },
         false},
        {"move out of the tree",
         [&] { std::rename((dir / "leaves.pdf").c_str(), (outside / "leaves.pdf").c_str()); },
         true},
        // A replace that keeps the old file: it goes to the trash, its copy takes the name.
        {"replace keeping the old file",
         [&] {
             std::rename((dir / "replaced.pdf").c_str(), (outside / "replaced.pdf").c_str());
             WriteFile(dir / ".dorvalex-abcd1234.tmp", "new");
             std::rename((dir / ".dorvalex-abcd1234.tmp").c_str(), (dir / "replaced.pdf").c_str());
         },
         false},
    };
    for (const Step& step : steps) {
        step.action();
        EXPECT_EQ(ChangedNow(change), step.counts) << step.what;
    }
}

TEST(ChangeNotificationTest, AFolderMovedInWithFilesCountsAndIsWatched) {
    TempFolder dir;
    MakeFolder(dir / "watched");
    MakeFolder(dir / "outside");
    MakeFolder(dir / "outside/batch");
    MakeFolder(dir / "outside/batch/inner");
    WriteFile(dir / "outside/batch/inner/scan.pdf", "x");
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir / "watched", true));
    ASSERT_EQ(std::rename((dir / "outside/batch").c_str(), (dir / "watched/batch").c_str()), 0);
    EXPECT_TRUE(ChangedNow(change));
    WriteFile(dir / "watched/batch/inner/next.pdf", "x");
    EXPECT_TRUE(ChangedNow(change));

    // Moved out again: forgotten, so its later changes are not ours.
    ASSERT_EQ(std::rename((dir / "watched/batch").c_str(), (dir / "outside/back").c_str()), 0);
    ChangedNow(change);
    WriteFile(dir / "outside/back/inner/late.pdf", "x");
    EXPECT_FALSE(ChangedNow(change));
    EXPECT_EQ(change.WatchCount(), 1u);
}

TEST(ChangeNotificationTest, AMissingFolderCannotBeWatched) {
    TempFolder dir;
    ChangeNotification change;
    EXPECT_FALSE(change.Open(dir / "missing", true));
    EXPECT_FALSE(change.Open("", true));
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(change.Open(dir / "file", true));
}

TEST(ChangeNotificationTest, ClosingAFileLeftInUseWakesOnceAndOthersNever) {
    TempFolder dir;
    WriteFile(dir / "download.pdf", "x");
    WriteFile(dir / "other.pdf", "x");
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir.path(), true));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "download.pdf").c_str(), &st), 0);
    NoteFileInUse(st.st_dev, st.st_ino);

    WriteFile(dir / "other.pdf", "written and closed");
    EXPECT_FALSE(ChangedNow(change));
    WriteFile(dir / "download.pdf", "complete");
    EXPECT_TRUE(ChangedNow(change));
    WriteFile(dir / "download.pdf", "again");
    EXPECT_FALSE(ChangedNow(change));
}

// With the system's watch limit reached, the folders already watched keep working.
TEST(ChangeNotificationTest, TheWatchLimitLeavesWatchedFoldersWorking) {
    TempFolder dir;
    for (int i = 0; i < 20; ++i) {
        MakeFolder(dir / ("f" + std::to_string(i)));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A user namespace of our own has its own inotify limits.
        if (::unshare(CLONE_NEWUSER) != 0) {
            ::_exit(77);
        }
        std::ofstream limit("/proc/sys/user/max_inotify_watches");
        limit << 5 << std::flush;
        if (!limit) {
            ::_exit(77);
        }
        ChangeNotification change;
        if (!change.Open(dir.path(), true) || change.WatchCount() != 5) {
            ::_exit(1);
        }
        const auto reports = change.TakeReports();
        if (reports.size() != 2 || reports[1].kind != ChangeNotification::Report::watchLimit ||
            reports[1].folders != 16) {
            ::_exit(5);
        }
        WriteFile(dir / "top.pdf", "x");
        bool changed = false;
        if (!change.Drain(changed) || !changed) {
            ::_exit(2);
        }
        MakeFolder(dir / "one-more");  // no watch left for it: no crash, no spin
        WriteFile(dir / "one-more/x.pdf", "x");
        if (!change.Drain(changed)) {
            ::_exit(3);
        }
        pollfd fd{change.Handle(), POLLIN, 0};
        ::_exit(::poll(&fd, 1, 0) == 0 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no user namespaces here";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

// True when this namespace's watch limit is now `limit`.
bool SetWatchLimit(int limit) {
    std::ofstream file("/proc/sys/user/max_inotify_watches");
    file << limit << std::flush;
    return static_cast<bool>(file);
}

// The inotify limits belong to a user namespace: `body` runs in a child process in a new
// namespace of its own whose watch limit starts at `limit`, so no other test is affected.
// Its exit status, or 77 where no namespace can be made here.
int WithWatchLimit(int limit, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::unshare(CLONE_NEWUSER) == 0 && SetWatchLimit(limit) ? body() : 77);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

namespace {

std::vector<ChangeNotification::Report::Kind> Kinds(ChangeNotification& change) {
    std::vector<ChangeNotification::Report::Kind> kinds;
    for (const auto& report : change.TakeReports()) {
        kinds.push_back(report.kind);
    }
    return kinds;
}

using Kind = ChangeNotification::Report::Kind;

}  // namespace

// Replacing an existing file's content is no change of names: the program's own copy onto an
// existing target must not wake the watch, or a copy-mode watch would sort for ever.
TEST(ChangeNotificationTest, TheProgramsOwnReplacementOfAFileIsNoChange) {
    TempFolder dir;
    MakeFolder(dir / "watched");
    WriteFile(dir / "a.pdf", "new");
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir / "watched", true));
    ASSERT_TRUE(CopyFileReplacing((dir / "a.pdf").c_str(), (dir / "watched/a.pdf").c_str()).Ok());
    EXPECT_TRUE(ChangedNow(change));  // a new name
    ASSERT_TRUE(CopyFileReplacing((dir / "a.pdf").c_str(), (dir / "watched/a.pdf").c_str()).Ok());
    EXPECT_FALSE(ChangedNow(change));  // the same bytes again: the copy is there already
    WriteFile(dir / "watched/.x.tmp", "");
    EXPECT_TRUE(ChangedNow(change));  // a user's file that only looks a little like ours
    WriteFile(dir / "watched/.notes-k3x9q0ab.tmp", "");
    EXPECT_TRUE(ChangedNow(change));  // the shape of ours, but a user's own name
    WriteFile(dir / "watched/.dorvalex-k3x9q0ab.tmp", "");
    EXPECT_FALSE(ChangedNow(change));  // ours
}

TEST(ChangeNotificationTest, AWatchedFolderRenamedAwayOrDeletedIsWaitedFor) {
    TempFolder dir;
    MakeFolder(dir / "p");
    MakeFolder(dir / "p/in");
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir / "p/in/", true));
    EXPECT_EQ(Kinds(change), std::vector<Kind>{Kind::started});

    // Renamed away: reported, and the old folder is not followed to where it went.
    ASSERT_EQ(std::rename((dir / "p/in").c_str(), (dir / "p/old").c_str()), 0);
    ChangedNow(change);
    EXPECT_TRUE(change.IsGone());
    EXPECT_EQ(Kinds(change), std::vector<Kind>{Kind::gone});
    WriteFile(dir / "p/old/a.pdf", "x");
    EXPECT_FALSE(ChangedNow(change));

    // A new folder under the path: watched, and one change for what it may hold.
    MakeFolder(dir / "p/in");
    EXPECT_TRUE(ChangedNow(change));
    EXPECT_FALSE(change.IsGone());
    EXPECT_EQ(Kinds(change), std::vector<Kind>{Kind::back});
    WriteFile(dir / "p/in/b.pdf", "x");
    EXPECT_TRUE(ChangedNow(change));

    // Deleted with the folder above it, and made again a level at a time.
    ASSERT_EQ(std::system(("rm -rf '" + (dir / "p") + "'").c_str()), 0);
    ChangedNow(change);
    EXPECT_TRUE(change.IsGone());
    MakeFolder(dir / "p");
    EXPECT_FALSE(ChangedNow(change));
    MakeFolder(dir / "p/in");
    EXPECT_TRUE(ChangedNow(change));
    WriteFile(dir / "p/in/c.pdf", "x");
    EXPECT_TRUE(ChangedNow(change));
    EXPECT_EQ(Kinds(change), (std::vector<Kind>{Kind::gone, Kind::back}));
}

// Deleted and made again before the watch looks: the new folder often gets the freed inode
// number (ext4 hands it out again at once), so the look alone would take it for the old one.
TEST(ChangeNotificationTest, AFolderMadeAgainBeforeTheWatchLooksIsTheNewOne) {
    struct Case {
        const char* what;
        const char* deleted;  // with the watched folder p/in in it
    } cases[] = {{"the folder", "p/in"}, {"the folder above", "p"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        MakeFolder(dir / "p");
        MakeFolder(dir / "p/in");
        ChangeNotification change;
        ASSERT_TRUE(change.Open(dir / "p/in", true));
        Kinds(change);
        // A few rounds, as the number is reused most times but not every time.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(std::system(("rm -rf '" + (dir / c.deleted) + "'").c_str()), 0);
            MakeFolder(dir / "p");
            MakeFolder(dir / "p/in");
            EXPECT_TRUE(ChangedNow(change));
            EXPECT_FALSE(change.IsGone());
            EXPECT_EQ(Kinds(change), (std::vector<Kind>{Kind::gone, Kind::back}));
            WriteFile(dir / "p/in/a.pdf", "x");
            EXPECT_TRUE(ChangedNow(change));  // the new folder is the one watched
            ASSERT_EQ(::unlink((dir / "p/in/a.pdf").c_str()), 0);
            ChangedNow(change);
        }
    }
}

// The folder made while the watch looks for it, after it was found missing and before the
// folder above is watched again, raises no event there: the watch still finds it.
TEST(ChangeNotificationTest, AFolderMadeWhileTheWatchLooksForItIsFound) {
    TempFolder dir;
    MakeFolder(dir / "p");
    MakeFolder(dir / "p/in");
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir / "p/in", true));
    ASSERT_EQ(std::system(("rm -rf '" + (dir / "p") + "'").c_str()), 0);
    ChangedNow(change);
    ASSERT_TRUE(change.IsGone());
    MakeFolder(dir / "p");
    int calls = 0;
    SetComeBackHook([&] {
        if (calls++ == 0) {
            MakeFolder(dir / "p/in");
        }
    });
    EXPECT_TRUE(ChangedNow(change));
    SetComeBackHook({});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(change.IsGone());
    EXPECT_EQ(Kinds(change), (std::vector<Kind>{Kind::started, Kind::gone, Kind::back}));
    WriteFile(dir / "p/in/a.pdf", "x");
    EXPECT_TRUE(ChangedNow(change));
}

// Given through a symbolic link, a watch still re-scans its tree after lost events.
TEST(ChangeNotificationTest, ALinkedFolderKeepsItsSubfoldersWatchedAfterAnOverflow) {
    TempFolder dir;
    MakeFolder(dir / "real");
    MakeFolder(dir / "real/flood");
    ::symlink((dir / "real").c_str(), (dir / "link").c_str());
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir / "link", true));
    MakeFolder(dir / "real/late");  // its event is lost in the flood below
    for (int i = 0; i < 20000; ++i) {
        ::close(
            ::open((dir / ("real/flood/" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    EXPECT_TRUE(ChangedNow(change));
    WriteFile(dir / "real/late/a.pdf", "x");
    EXPECT_TRUE(ChangedNow(change));
}

// A network folder gets no event for what other machines put there: it is looked at.
TEST(ChangeNotificationTest, APolledFolderWakesOnlyWhenNamesChanged) {
    TempFolder dir;
    MakeFolder(dir / "sub");
    WriteFile(dir / "existing.pdf", "x");
    ForceWatchPolling(20);
    ChangeNotification change;
    const bool opened = change.Open(dir.path(), true);
    ForceWatchPolling(0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(change.PollInterval(), 20);
    EXPECT_EQ(Kinds(change), (std::vector<Kind>{Kind::started, Kind::polled}));
    bool changed = true;
    change.Poll(changed);
    EXPECT_FALSE(changed);
    WriteFile(dir / "existing.pdf", "new content");  // no change of names
    change.Poll(changed);
    EXPECT_FALSE(changed);
    WriteFile(dir / "sub/new.pdf", "x");
    pollfd fd{change.Handle(), POLLIN, 0};
    EXPECT_EQ(::poll(&fd, 1, 0), 0);  // no inotify event: only the look finds it
    change.Poll(changed);
    EXPECT_TRUE(changed);
    change.Poll(changed);
    EXPECT_FALSE(changed);

    ASSERT_EQ(std::rename(dir.path().c_str(), (dir.path() + ".away").c_str()), 0);
    change.Poll(changed);
    EXPECT_TRUE(change.IsGone());
    ASSERT_EQ(std::rename((dir.path() + ".away").c_str(), dir.path().c_str()), 0);
    change.Poll(changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Kinds(change), (std::vector<Kind>{Kind::gone, Kind::back}));
}

namespace {

// In a child process: a failed check names its line on stderr and ends the child with 1.
#define CHILD_CHECK(condition)                                                           \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                                    \
        }                                                                                \
    } while (0)

bool Polled(ChangeNotification& change) {
    bool changed = false;
    change.Poll(changed);
    return changed;
}

bool Has(const std::vector<ChangeNotification::Report>& reports, Kind kind, long value = -1) {
    return std::any_of(reports.begin(), reports.end(), [&](const auto& r) {
        return r.kind == kind && (value < 0 || r.Number() == value) &&
               ((kind != Kind::watchLimit && kind != Kind::rootUnwatched) || r.error == ENOSPC);
    });
}

// Whatever cannot be watched for want of watches is looked at, reported with its count and
// cause, and watched once watches are free again.
int RootUnwatchableAtStart(const TempFolder& dir) {
    ChangeNotification change;
    CHILD_CHECK(change.Open(dir / "w", true));  // not refused: polled
    CHILD_CHECK(change.WatchCount() == 0 && change.PollInterval() > 0);
    CHILD_CHECK(Has(change.TakeReports(), Kind::rootUnwatched));
    WriteFile(dir / "w/a.pdf", "x");
    CHILD_CHECK(Polled(change));
    CHILD_CHECK(!Polled(change));
    CHILD_CHECK(SetWatchLimit(100));
    WriteFile(dir / "w/b.pdf", "x");
    CHILD_CHECK(Polled(change));  // a change: watching is tried again, and now works
    CHILD_CHECK(change.WatchCount() == 2 && change.UnwatchedCount() == 0);
    CHILD_CHECK(Has(change.TakeReports(), Kind::allWatched));
    WriteFile(dir / "w/sub/c.pdf", "x");
    CHILD_CHECK(ChangedNow(change));
    return 0;
}

int FoldersMadeAtTheLimitThenRaised(const TempFolder& dir) {
    ChangeNotification change;
    CHILD_CHECK(change.Open(dir / "w", true));
    CHILD_CHECK(change.WatchCount() == 2);
    change.TakeReports();
    MakeFolder(dir / "w/new");
    CHILD_CHECK(ChangedNow(change));  // what it holds is only seen by looking
    CHILD_CHECK(Has(change.TakeReports(), Kind::watchLimit, 1));
    WriteFile(dir / "w/new/a.pdf", "x");
    CHILD_CHECK(Polled(change));
    MakeFolder(dir / "w/new/deeper");
    CHILD_CHECK(!Polled(change));  // a folder alone is no change, but it is counted
    CHILD_CHECK(change.UnwatchedCount() == 2);
    CHILD_CHECK(Has(change.TakeReports(), Kind::watchLimit, 2));
    CHILD_CHECK(SetWatchLimit(100));
    WriteFile(dir / "w/new/deeper/b.pdf", "x");
    CHILD_CHECK(Polled(change));
    CHILD_CHECK(change.WatchCount() == 4 && change.UnwatchedCount() == 0);
    CHILD_CHECK(Has(change.TakeReports(), Kind::allWatched));
    WriteFile(dir / "w/new/deeper/c.pdf", "x");
    CHILD_CHECK(ChangedNow(change));
    return 0;
}

int RootMadeAgainAtTheLimit(const TempFolder& dir) {
    ChangeNotification change;
    CHILD_CHECK(change.Open(dir / "w", true));
    change.TakeReports();
    CHILD_CHECK(SetWatchLimit(0));  // what is watched stays; nothing more can be
    CHILD_CHECK(std::rename((dir / "w").c_str(), (dir / "old").c_str()) == 0);
    ChangedNow(change);
    CHILD_CHECK(change.IsGone());
    MakeFolder(dir / "w");
    WriteFile(dir / "w/a.pdf", "x");
    ChangedNow(change);
    CHILD_CHECK(Polled(change));  // no watch tells: found by looking
    CHILD_CHECK(!change.IsGone() && change.WatchCount() == 0);
    const auto reports = change.TakeReports();
    CHILD_CHECK(Has(reports, Kind::back) && Has(reports, Kind::rootUnwatched));
    WriteFile(dir / "w/b.pdf", "x");
    CHILD_CHECK(Polled(change));
    CHILD_CHECK(SetWatchLimit(100));
    WriteFile(dir / "w/c.pdf", "x");
    CHILD_CHECK(Polled(change));
    CHILD_CHECK(change.WatchCount() == 1 && Has(change.TakeReports(), Kind::allWatched));
    return 0;
}

}  // namespace

TEST(ChangeNotificationTest, WhatTheWatchLimitLeavesUnwatchedIsPolledReportedAndRetried) {
    struct Case {
        const char* what;
        int limit;  // watches this namespace may hold at the start
        int (*body)(const TempFolder&);
    } cases[] = {
        {"root unwatchable at start", 0, RootUnwatchableAtStart},
        {"folders made at the limit, limit raised later", 2, FoldersMadeAtTheLimitThenRaised},
        {"root made again at the limit", 100, RootMadeAgainAtTheLimit},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        MakeFolder(dir / "w");
        MakeFolder(dir / "w/sub");
        const int status = WithWatchLimit(c.limit, [&] { return c.body(dir); });
        if (status == 77) {
            GTEST_SKIP() << "no user namespace with its own inotify limits can be made here";
        }
        EXPECT_EQ(status, 0) << c.what;
    }
}
