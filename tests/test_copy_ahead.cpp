// SPDX-License-Identifier: GPL-3.0-or-later
// Copies written ahead on a second thread: what a run does with them, and with those it never
// takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "kit/transfer/FileTransfer.h"

namespace {

// Enough for a move's originals to be deleted on two threads after their flush.
constexpr int kFiles = 80;

std::string Name(int i) {
    return "f" + std::to_string(i) + ".pdf";
}

std::string Content(int i) {
    // Sizes from empty to several copy_file_range chunks' worth of distinct bytes.
    std::string s(static_cast<std::size_t>(i * i * 97), '\0');
    for (std::size_t k = 0; k < s.size(); ++k) {
        s[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i)) % 251);
    }
    return s;
}

// Whether this process holds a lease on the file `path`, waiting for one within a deadline.
bool LeasedSoon(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HoldsLeaseOn(path)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The transfers readied ahead: a copy, a move from a tmpfs to the disk, a rename.
enum class Kind { copy, moveAcross, rename };

class CopyAheadTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        move = GetParam() != Kind::copy;
        if (GetParam() == Kind::moveAcross && !dir.MountTmpfs("in", 64 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "in");
        MakeFolder(dir / "out");
        for (int i = 0; i < kFiles; ++i) {
            WriteFile(In(i), Content(i));
            ::chmod(In(i).c_str(), i % 2 ? 0640 : 0755);
            const struct timespec past[2] = {{1600000000, 0}, {1600000000 + i, 0}};
            ::utimensat(AT_FDCWD, In(i).c_str(), past, 0);
        }
    }
    std::string In(int i) const { return dir / ("in/" + Name(i)); }
    std::string Out(int i) const { return dir / ("out/" + Name(i)); }
    FileRecord Record(int i) const {
        FileRecord r;
        r.source = In(i);
        r.target = Out(i);
        r.bCopy = !move;
        r.choice = TargetChoice::replace;
        r.entry.bRead = false;  // listed as a run without a history lists: the size comes later
        return r;
    }
    // Transfers the files `which` of the kFiles expected, in that order; the records reported,
    // by source (a move's come at the flush, a failure's at once).
    std::map<std::string, FileRecord> Run(const std::vector<int>& which) {
        std::map<std::string, FileRecord> done;
        CFileTransfer transfer([&](const FileRecord& r) { done[r.source.str()] = r; });
        std::vector<std::string> names;
        for (int i = 0; i < kFiles; ++i) {
            names.push_back(Name(i));
        }
        transfer.Expect(dir / "in", std::move(names), dir / "out", !move);
        for (int i : which) {
            transfer.Transfer(Record(i));
        }
        transfer.EndExpected();
        // The originals of a move across file systems wait for the flush.
        leasedAfterEnd = GetParam() == Kind::moveAcross ? false : HoldsALease();
        transfer.Flush();
        return done;
    }
    bool move = false;
    bool leasedAfterEnd = false;
    TempFolder dir;
};

INSTANTIATE_TEST_SUITE_P(Transfers, CopyAheadTest,
                         ::testing::Values(Kind::copy, Kind::moveAcross, Kind::rename),
                         [](const auto& info) {
                             return info.param == Kind::copy         ? "Copy"
                                    : info.param == Kind::moveAcross ? "MoveAcross"
                                                                     : "Rename";
                         });

}  // namespace

TEST_P(CopyAheadTest, EveryFileArrivesWholeWithItsModeAndTimes) {
    std::vector<int> all;
    for (int i = 0; i < kFiles; ++i) {
        all.push_back(i);
    }
    std::map<std::string, FileRecord> done = Run(all);
    ASSERT_EQ(done.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(Name(i));
        EXPECT_TRUE(done[In(i)].result.Ok()) << done[In(i)].result.Cause();
        EXPECT_EQ(done[In(i)].ullBytes, Content(i).size());
        EXPECT_EQ(ReadFile(Out(i)), Content(i));
        struct stat st {};
        ASSERT_EQ(::stat(Out(i).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, i % 2 ? 0640u : 0755u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000 + i);
        EXPECT_EQ(Exists(In(i)), !move);
    }
    EXPECT_EQ(ListNames(dir / "out").size(), static_cast<std::size_t>(kFiles));
    // Every file taken was handed back and closed, its lease with it.
    EXPECT_FALSE(leasedAfterEnd) << ReadFile("/proc/locks");
}

// A writer that opens a file readied ahead, leased, is seen when its turn comes: the file
// stays, with the writer's bytes, and no copy of the old bytes is named.
TEST_P(CopyAheadTest, AWriterComingWhileAFileWaitsAheadKeepsTheFile) {
    constexpr int kWritten = 20;
    pid_t writer = -1;
    SetTransferHook([&](TransferStep step, const std::string& path) {
        const bool first = step == TransferStep::afterCopy || step == TransferStep::beforeRename;
        if (first && path == In(0) && writer < 0) {
            ASSERT_TRUE(LeasedSoon(In(kWritten)));
            const std::uint64_t before = LeaseBreaksSeen();
            writer = OpenForWritingInChild(In(kWritten), " and more");
            // The process is told by a signal: the run looks once it was, where such signals
            // are counted (elsewhere every look asks the kernel).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (before != kLeaseBreaksNotCounted && LeaseBreaksSeen() == before &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::vector<int> all;
    for (int i = 0; i < kFiles; ++i) {
        all.push_back(i);
    }
    std::map<std::string, FileRecord> done = Run(all);
    SetTransferHook(nullptr);
    int status = -1;
    ASSERT_GT(writer, 0);
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(done.size(), static_cast<std::size_t>(kFiles));
    const TransferResult& written = done[In(kWritten)].result;
    EXPECT_EQ(written.check, TransferCheck::inUse) << written.Cause();
    EXPECT_EQ(ReadFile(In(kWritten)), Content(kWritten) + " and more");
    EXPECT_FALSE(Exists(Out(kWritten)));
    EXPECT_TRUE(done[In(kWritten + 1)].result.Ok());
}

// A run that stops, or passes files by, leaves the copies it did not take unnamed: nothing
// new in the target's folder, every original where it was, no lease held.
TEST_P(CopyAheadTest, CopiesNotTakenLeaveNoTrace) {
    // A copy given twice is copied ahead once, then on the spot over its own copy.
    const std::map<std::string, FileRecord> done =
        Run(move ? std::vector<int>{0, 1, 2, 30} : std::vector<int>{0, 1, 2, 30, 2});
    ASSERT_EQ(done.size(), 4u);
    for (const auto& [source, r] : done) {
        EXPECT_TRUE(r.result.Ok()) << source << ": " << r.result.Cause();
    }
    std::vector<std::string> want{Name(0), Name(1), Name(2), Name(30)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ListNames(dir / "out"), want);
    for (int i = 3; i < kFiles; ++i) {
        if (i != 30) {
            EXPECT_EQ(ReadFile(In(i)), Content(i)) << Name(i);
        }
    }
    EXPECT_FALSE(leasedAfterEnd) << ReadFile("/proc/locks");
}

// The originals of a large batch go on two threads after the flush, each still only if no
// writer came: one that came while the batch waited for its flush keeps its file.
TEST_P(CopyAheadTest, AWriterComingWhileTheBatchWaitsKeepsItsOriginal) {
    if (GetParam() != Kind::moveAcross) {
        GTEST_SKIP() << "only a move across file systems waits for a flush";
    }
    pid_t writers[2] = {-1, -1};
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::beforeFlush && writers[0] < 0) {
            writers[0] = OpenForWritingInChild(In(50), " and more");
            writers[1] = OpenForWritingInChild(In(51), " and more");
        }
    });
    std::vector<int> all;
    for (int i = 0; i < kFiles; ++i) {
        all.push_back(i);
    }
    std::map<std::string, FileRecord> done = Run(all);
    SetTransferHook(nullptr);
    for (const pid_t writer : writers) {
        int status = -1;
        ASSERT_GT(writer, 0);
        ::waitpid(writer, &status, 0);
        EXPECT_EQ(status, 0);
    }
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(Name(i));
        const bool written = i == 50 || i == 51;
        EXPECT_EQ(done[In(i)].result.check, written ? TransferCheck::inUse : TransferCheck::none);
        EXPECT_EQ(ReadFile(In(i)), written ? Content(i) + " and more" : std::string());
        EXPECT_NE(Exists(In(i)), !written);
    }
}
