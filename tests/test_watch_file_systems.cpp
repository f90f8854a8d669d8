// SPDX-License-Identifier: GPL-3.0-or-later
// Watches where inotify tells nothing: file systems mounted on the watched path, a FUSE folder
// (polled) whose file is written through the folder beneath it, and a stop during a storm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "kit/files/InUseFiles.h"
#include "kit/notify/ChangeNotification.h"
#include "kit/threads/Thread.h"

namespace {

using Kind = ChangeNotification::Report::Kind;

bool Has(const std::vector<ChangeNotification::Report>& reports, Kind kind) {
    return std::any_of(reports.begin(), reports.end(),
                       [&](const ChangeNotification::Report& r) { return r.kind == kind; });
}

// Waits (up to a deadline) for the mount table to say that mounts changed and hands each such
// word to the watch, until it reports `kind`; other tests may mount things meanwhile. Whether
// any of the words counted as a change goes to `changed`.
bool MountsReport(ChangeNotification& change, Kind kind, bool& changed) {
    changed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{change.MountHandle(), POLLPRI, 0};
        if (::poll(&fd, 1, 100) > 0) {
            bool now = false;
            change.MountsChanged(now);
            changed = changed || now;
            if (Has(change.TakeReports(), kind)) {
                return true;
            }
        }
    }
    return false;
}

// Whether the watch sees a new file in its folder: by an event, or at its next look.
bool SeesNewFile(ChangeNotification& change, const std::string& path) {
    bool changed = false;
    change.Drain(changed);  // what came before
    WriteFile(path, "x");
    if (change.PollInterval() > 0) {
        change.Poll(changed);
    } else {
        change.Drain(changed);
    }
    return changed;
}

}  // namespace

// A file system mounted over the watched folder or over a folder above it, and unmounted again:
// no inotify event tells, the mount table does. The watch then watches what the path names,
// says so, counts it as a change (one run for what is there now), and sees the new folder's
// files.
TEST(WatchMountTest, AMountOverTheFolderOrAFolderAboveIsWatchedAndSaid) {
    struct Case {
        const char* name;
        const char* mountAt;  // relative to the test's folder
        bool fuse;
    } cases[] = {
        {"bindfs over the folder", "top/w", true},
        {"bindfs over a folder above", "top", true},
        {"a bind mount over the folder", "top/w", false},
        {"a bind mount over a folder above", "top", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        MakeFolder(dir / "top");
        MakeFolder(dir / "top/w");
        // What the mount brings: for a mount above, the folder of the same name inside it.
        MakeFolder(dir / "other");
        MakeFolder(dir / "other/w");
        const bool above = std::string(c.mountAt) == "top";
        const std::string inside = above ? dir / "other/w" : dir / "other";
        ChangeNotification change;
        ASSERT_TRUE(change.Open(dir / "top/w", true));
        change.TakeReports();
        ASSERT_GE(change.MountHandle(), 0);
        if (c.fuse) {
            const std::string why = dir.MountBindfs(dir / "other", dir / c.mountAt);
            if (!why.empty()) {
                GTEST_SKIP() << why;
            }
        } else if (!dir.Bind(dir / "other", c.mountAt)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        bool changed = false;
        ASSERT_TRUE(MountsReport(change, Kind::remounted, changed));
        EXPECT_TRUE(changed);
        EXPECT_FALSE(change.IsGone());
        EXPECT_TRUE(SeesNewFile(change, dir / "top/w/after-mount.pdf"));
        EXPECT_TRUE(Exists(inside + "/after-mount.pdf"));

        ASSERT_TRUE(dir.Unmount(dir / c.mountAt));
        ASSERT_TRUE(MountsReport(change, Kind::remounted, changed));
        EXPECT_TRUE(changed);
        EXPECT_TRUE(SeesNewFile(change, dir / "top/w/after-unmount.pdf"));
    }
}

// A mount that hides the folder (nothing of its name in the new file system) makes it gone;
// the unmount brings it back.
TEST(WatchMountTest, AMountThatHidesTheFolderMakesItGoneUntilTheUnmount) {
    TempFolder dir;
    MakeFolder(dir / "top");
    MakeFolder(dir / "top/w");
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir / "top/w", true));
    change.TakeReports();
    if (!dir.MountTmpfs("top", 1 << 20)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    bool changed = false;
    ASSERT_TRUE(MountsReport(change, Kind::gone, changed));
    EXPECT_TRUE(change.IsGone());
    ASSERT_TRUE(dir.Unmount(dir / "top"));
    ASSERT_TRUE(MountsReport(change, Kind::back, changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(change.IsGone());
}

// A FUSE folder is looked at every few seconds, and a look may fall between an unmount and the
// mount table's word of it: the folder then stands on another file system. That is the mount
// change, said as one, not the folder renamed or deleted and back.
TEST(WatchMountTest, ALookBeforeTheMountTablesWordStillSaysTheMountChanged) {
    for (const char* mountAt : {"top/w", "top"}) {
        SCOPED_TRACE(mountAt);
        TempFolder dir;
        for (const char* folder : {"top", "top/w", "other", "other/w"}) {
            MakeFolder(dir / folder);
        }
        ChangeNotification change;
        ASSERT_TRUE(change.Open(dir / "top/w", true));
        if (const std::string why = dir.MountBindfs(dir / "other", dir / mountAt); !why.empty()) {
            GTEST_SKIP() << why;
        }
        bool changed = false;
        ASSERT_TRUE(MountsReport(change, Kind::remounted, changed));
        ASSERT_GT(change.PollInterval(), 0) << "a FUSE folder is looked at";
        change.TakeReports();

        ASSERT_TRUE(dir.Unmount(dir / mountAt));
        change.Poll(changed);  // before the mount table is read
        const auto reports = change.TakeReports();
        EXPECT_TRUE(Has(reports, Kind::remounted));
        EXPECT_FALSE(Has(reports, Kind::gone));
        EXPECT_TRUE(changed);
        EXPECT_FALSE(change.IsGone());
        EXPECT_TRUE(SeesNewFile(change, dir / "top/w/after-unmount.pdf"));
    }
}

namespace {

class PolledInUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(dir / "lower");
        if (const std::string why = dir.MountBindfs(dir / "lower", dir / "share"); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    TempFolder dir;
};

bool Polled(ChangeNotification& change) {
    bool changed = false;
    change.Poll(changed);
    return changed;
}

}  // namespace

// On a FUSE folder (polled: files written through the folder beneath raise no event there), a
// file that a run left in use is looked at again at each look: once its size and times stayed
// the same from one look to the next, its writer is done and it counts as a change, once.
TEST_F(PolledInUseTest, AFileLeftInUseCountsOnceItStopsChanging) {
    WriteFile(dir / "lower/log.pdf", "line 1\n");
    WriteFile(dir / "lower/other.pdf", "x");
    WriterProcess writer(dir / "lower/log.pdf", "line 3\n");
    ASSERT_TRUE(writer.ok());
    ChangeNotification change;
    ASSERT_TRUE(change.Open(dir / "share", true));
    ASSERT_GT(change.PollInterval(), 0) << "a FUSE folder is looked at, not watched";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "share/log.pdf").c_str(), &st), 0);
    NoteFileInUse(st.st_dev, st.st_ino);  // as a run that found it in use does

    EXPECT_FALSE(Polled(change)) << "first look";
    WriteFile(dir / "lower/log.pdf", "line 1\nline 2\n");
    EXPECT_FALSE(Polled(change)) << "still being written";
    writer.Release();  // writes its last line and closes
    EXPECT_FALSE(Polled(change)) << "changed since the last look";
    EXPECT_TRUE(Polled(change)) << "unchanged since the last look";
    EXPECT_FALSE(Polled(change)) << "counted once";
    EXPECT_FALSE(IsFileInUse(st.st_dev, st.st_ino));
}

namespace {

// Makes inotify's queue overflow: more files than it keeps events for, created unread.
bool Overflow(const std::string& folder) {
    int limit = 16384;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1) {
            limit = 16384;
        }
        std::fclose(f);
    }
    if (limit > 100000) {
        return false;
    }
    for (int i = 0; i <= limit; ++i) {
        const int fd = ::open((folder + "/f" + std::to_string(i)).c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

}  // namespace

// After a queue overflow the watch lists the whole tree again to find the folders it missed;
// a stop signalled meanwhile ends that at once: the folders made during the overflow stay
// unwatched, where without the stop they are watched.
TEST(WatchStopTest, TheListingAfterAnOverflowGivesWayToAStop) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop signalled" : "no stop");
        TempFolder dir;
        if (!dir.MountTmpfs("w", 64 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        const int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(stopEvent, 0);
        ChangeNotification change;
        change.SetStopHandle(stopEvent);
        ASSERT_TRUE(change.Open(dir / "w", true));
        const std::size_t before = change.WatchCount();
        if (!Overflow(dir / "w")) {
            ::close(stopEvent);
            GTEST_SKIP() << "inotify's queue here is too long to fill in a test";
        }
        for (const char* sub : {"w/new1", "w/new2", "w/new3"}) {
            MakeFolder(dir / sub);
        }
        if (stop) {
            const std::uint64_t one = 1;
            ASSERT_EQ(::write(stopEvent, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        }
        bool changed = false;
        EXPECT_TRUE(change.Drain(changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(change.WatchCount(), stop ? before : before + 3);
        ::close(stopEvent);
    }
}

namespace {

std::atomic<int> g_threadId{0};
std::atomic<bool> g_release{false};

unsigned NoteIdAndWait(void*) {
    g_threadId = static_cast<int>(::gettid());
    while (!g_release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// The started thread's scheduling policy and nice value: it lowers itself before its
// procedure runs.
struct Priority {
    int policy = -1;
    int nice = 0;
};
Priority PriorityOfIdleThread(CWinThread*& thread) {
    g_threadId = 0;
    g_release = false;
    thread = AfxBeginThread(&NoteIdAndWait, nullptr, true);
    while (thread != nullptr && g_threadId == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Priority p;
    p.policy = ::sched_getscheduler(g_threadId);
    errno = 0;
    p.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(g_threadId.load()));
    return p;
}

}  // namespace

// A watch thread yields to all other work. It takes SCHED_IDLE (no time at all while every
// core is busy) only where it can be put back to the normal priority when it is to stop,
// which a stop then does; elsewhere nice 19, which still lets it see a stop during a storm.
TEST(WatchStopTest, AWatchThreadYieldsButIsNeverStarvedOfAStop) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to compare with an ordinary user";
    }
    CWinThread* thread = nullptr;
    const Priority root = PriorityOfIdleThread(thread);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(root.policy, SCHED_IDLE);
    thread->LeaveIdlePriority();
    EXPECT_EQ(::sched_getscheduler(g_threadId), SCHED_OTHER);
    g_release = true;
    delete thread;

    const int status = RunAsNobody([] {
        CWinThread* t = nullptr;
        const Priority nobody = PriorityOfIdleThread(t);
        g_release = true;
        delete t;
        return nobody.policy == SCHED_OTHER && nobody.nice == 19 ? 0 : 1;
    });
    if (status < 0) {
        GTEST_SKIP() << "cannot run as another user here";
    }
    EXPECT_EQ(status, 0) << "an ordinary user's watch thread runs at nice 19";
}
