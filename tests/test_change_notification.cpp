#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <functional>

#include "TempFolder.h"
#include "kit/ChangeNotification.h"
#include "kit/InUseFiles.h"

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
