// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "core/FileInfoArray.h"
#include "core/RunListing.h"
#include "core/SortRun.h"
#include "core/StatAhead.h"
#include "history/Recorder.h"

namespace {

// Waits until `done` holds, for at most ten seconds.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The hook for the length of one test.
struct HookScope {
    explicit HookScope(std::function<void(std::string_view)> hook) {
        SetStatAheadHook(std::move(hook));
    }
    ~HookScope() { SetStatAheadHook(nullptr); }
};

std::size_t ThreadCount() {
    return ListNames("/proc/self/task").size();
}

// `n` files "NAME{i}.EXT" of i + 1 bytes each.
void MakeFiles(const TempFolder& dir, const std::string& name, const std::string& ext, int n) {
    for (int i = 0; i < n; ++i) {
        WriteFile(dir / (name + std::to_string(i) + "." + ext), std::string(i + 1, 'x'));
    }
}

// Replaces `path` by another file under the same name, as a download finishing would.
void Replace(const std::string& path, const std::string& content) {
    WriteFile(path + ".part", content);
    std::rename((path + ".part").c_str(), path.c_str());
}

void ExpectSameFacts(const CFileInfoArray& got, const CFileInfoArray& want) {
    ASSERT_EQ(got.GetSize(), want.GetSize());
    for (CFileInfoArray::Index i = 0; i < got.GetSize(); ++i) {
        SCOPED_TRACE(want[i].m_strPath.str());
        EXPECT_EQ(got[i].m_strPath.str(), want[i].m_strPath.str());
        EXPECT_EQ(got[i].m_dwAttributes, want[i].m_dwAttributes);
        EXPECT_EQ(got[i].m_ullSize, want[i].m_ullSize);
        EXPECT_EQ(got[i].m_timeLastWrite.GetTime(), want[i].m_timeLastWrite.GetTime());
        EXPECT_EQ(got[i].m_identity.inode, want[i].m_identity.inode);
        EXPECT_EQ(got[i].m_identity.device, want[i].m_identity.device);
        EXPECT_EQ(got[i].m_identity.lastWriteNs, want[i].m_identity.lastWriteNs);
    }
}

// A history in a folder of its own: only a recorded run reads its files' facts ahead.
struct History {
    TempFolder dir;
    std::unique_ptr<history::Recorder> recorder = std::make_unique<history::Recorder>(
        history::Settings{true, dir / "history.sqlite3", 90}, nullptr);
};

// A recorded run over `dir` with rules "a" and "b", each into its own folder, its files'
// records kept.
class AheadHost : public CSortRunHost {
public:
    AheadHost(const TempFolder& dir, History& history) {
        m_pRecorder = history.recorder.get();
        m_historyRun = {"test", "window", "", "", "", ""};
        m_strSourceFolder = dir.path();
        m_arrExtensions.Add("a");
        m_arrDestinations.Add(dir / "da");
        m_arrExtensions.Add("b");
        m_arrDestinations.Add(dir / "db");
        MakeFolder(dir / "da");
        MakeFolder(dir / "db");
    }
    void OnFileDone(const FileRecord& record) override {
        records.push_back(record);
        if (onFileDone) {
            onFileDone();
        }
    }
    void PrepareDestination(const CString& strDestination) override {
        if (onPrepare) {
            onPrepare(strDestination.str());
        }
    }
    bool ShouldStop() override { return stop; }

    std::vector<FileRecord> records;
    std::function<void()> onFileDone;
    std::function<void(const std::string&)> onPrepare;
    bool stop = false;
};

}  // namespace

TEST(StatAheadTest, FactsTakenAheadAreThoseOfAPlainScan) {
    TempFolder dir;
    MakeFiles(dir, "f", "txt", 70);
    MakeFiles(dir, "g", "pdf", 30);
    MakeFolder(dir / "sub.txt");                       // a folder is left out
    ::symlink("f0.txt", (dir / "live.txt").c_str());   // a link is what it points to
    ::symlink("nowhere", (dir / "dead.txt").c_str());  // a dangling link is itself
    const std::size_t entries = 70 + 30 + 3;
    std::atomic<std::size_t> read{0};
    HookScope hook([&](std::string_view) { ++read; });

    const std::string folder = dir.path() + "/";
    CRunListing listing(folder);
    listing.StatAhead({"*.TXT", "*.PDF", "*.TXT"});
    ASSERT_TRUE(WaitFor([&] { return read.load() == entries; }));

    // The second scan adds to records already there, in path order.
    CFileInfoArray ahead, plain;
    for (const char* mask : {"*.TXT", "*.PDF"}) {
        ahead.ScanListed(listing, folder, mask, SORT_PATH_ASCENDING);
        plain.ScanFolder(folder, mask, FALSE, SORT_PATH_ASCENDING, FALSE);
    }
    ExpectSameFacts(ahead, plain);
    EXPECT_EQ(ahead.GetSize(), 70 + 30 + 2);
    EXPECT_EQ(listing.TakenAhead(), entries);

    // A token that comes again reads its entries afresh: a fact is given out once.
    WriteFile(dir / "f1.txt", std::string(1000, 'y'));
    CFileInfoArray again;
    again.ScanListed(listing, folder, "*.TXT", SORT_PATH_ASCENDING);
    EXPECT_EQ(listing.TakenAhead(), entries);
    bool found = false;
    for (CFileInfoArray::Index i = 0; i < again.GetSize(); ++i) {
        if (again[i].GetFileName().str() == "f1.txt") {
            found = true;
            EXPECT_EQ(again[i].m_ullSize, 1000u);
        }
    }
    EXPECT_TRUE(found);
}

// A listing for a run without a history reads no plain file: the scan finds what a plain scan
// finds, with only the links and folders (whose kind the folder does not tell for sure) read.
TEST(StatAheadTest, AListingThatLeavesPlainFilesUnreadFindsWhatAPlainScanFinds) {
    TempFolder dir;
    MakeFiles(dir, "f", "txt", 70);
    MakeFolder(dir / "sub.txt");
    MakeFolder(dir / "real");
    ::symlink("real", (dir / "folder.txt").c_str());   // a link to a folder is left out
    ::symlink("f0.txt", (dir / "live.txt").c_str());   // a link is what it points to
    ::symlink("nowhere", (dir / "dead.txt").c_str());  // a dangling link is itself
    std::atomic<std::size_t> read{0};
    HookScope hook([&](std::string_view) { ++read; });

    const std::string folder = dir.path() + "/";
    CRunListing listing(folder, false);
    listing.StatAhead({"*.TXT"});
    CFileInfoArray unread, plain;
    unread.ScanListed(listing, folder, "*.TXT", SORT_PATH_ASCENDING);
    plain.ScanFolder(folder, "*.TXT", FALSE, SORT_PATH_ASCENDING, FALSE);
    ASSERT_EQ(unread.GetSize(), plain.GetSize());
    EXPECT_EQ(unread.GetSize(), 70 + 2);
    for (CFileInfoArray::Index i = 0; i < unread.GetSize(); ++i) {
        SCOPED_TRACE(plain[i].m_strPath.str());
        EXPECT_EQ(unread[i].m_strPath.str(), plain[i].m_strPath.str());
        EXPECT_FALSE(unread[i].IsFolder());
        const bool link = plain[i].GetFileName().str().find('f') != 0;
        EXPECT_EQ(unread[i].m_identity.bKnown, link);
        if (link) {
            EXPECT_EQ(unread[i].m_identity.inode, plain[i].m_identity.inode);
        }
    }
    EXPECT_EQ(read.load(), 0u);  // too few entries to read for a thread
}

// A name that comes after the facts were read ahead has the folder read afresh, and what was
// read ahead is dropped: the scan gives what a plain scan gives. An original hidden under the
// program's own name to be deleted is no such name: it goes again within its file's step, and
// the listing, with what was read ahead of it, stays.
TEST(StatAheadTest, ANameThatComesDropsWhatWasReadAheadUnlessItIsTheProgramsOwn) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> change;
        bool bKept;
    };
    const Case cases[] = {
        {"a file replaced under its name",
         [](const TempFolder& dir) { Replace(dir / "f3.b", std::string(500, 'n')); }, false},
        {"another name that came and went",
         [](const TempFolder& dir) {
             WriteFile(dir / "new.c", "x");
             ::unlink((dir / "new.c").c_str());
         },
         false},
        {"the program's own hidden original",
         [](const TempFolder& dir) {
             WriteFile(dir / ".dorvalex-k3x9q2aa.tmp", "in hand");
             ::unlink((dir / ".dorvalex-k3x9q2aa.tmp").c_str());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        MakeFiles(dir, "f", "b", 80);
        std::atomic<std::size_t> read{0};
        HookScope hook([&](std::string_view) { ++read; });
        const std::string folder = dir.path() + "/";
        CRunListing listing(folder);
        listing.StatAhead({"*.A", "*.B"});
        ASSERT_TRUE(WaitFor([&] { return read.load() == 80; }));
        c.change(dir);

        const std::uint64_t generation = listing.Watched().Generation();
        CFileInfoArray files;
        files.ScanListed(listing, folder, "*.B", SORT_PATH_ASCENDING);
        CFileInfoArray plain;
        plain.ScanFolder(folder, "*.B", FALSE, SORT_PATH_ASCENDING, FALSE);
        ExpectSameFacts(files, plain);
        EXPECT_EQ(listing.Watched().Generation() == generation, c.bKept);
        if (c.bKept) {
            EXPECT_EQ(listing.TakenAhead(), 80u);
        }
    }
}

TEST(StatAheadTest, AFileReplacedAfterItWasReadAheadIsDescribedAsTheNewFile) {
    TempFolder dir;
    MakeFiles(dir, "a", "a", 40);
    MakeFiles(dir, "b", "b", 40);
    const std::string replaced = dir / "b7.b";
    std::atomic<bool> done{false};
    // Between the look-ahead and the token that takes the file: on the reading thread, right
    // after it read the old file. Once: a thread reading the new listing ahead reads it again,
    // and a second replacement there would come after the facts the run takes.
    HookScope hook([&](std::string_view name) {
        if (name == "b7.b" && !done) {
            Replace(replaced, std::string(300, 'n'));
            done = true;
        }
    });
    History history;
    AheadHost host(dir, history);
    host.onPrepare = [&](const std::string& destination) {
        if (destination == dir / "da") {
            ASSERT_TRUE(WaitFor([&] { return done.load(); }));
        }
    };
    host.Run();

    ASSERT_TRUE(done.load());
    EXPECT_EQ(ReadFile(dir / "db/b7.b"), std::string(300, 'n'));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "db/b7.b").c_str(), &st), 0);
    bool seen = false;
    for (const FileRecord& record : host.records) {
        if (record.source.Name() == "b7.b") {
            seen = true;
            EXPECT_TRUE(record.Done());
            EXPECT_EQ(record.listed.size, 300u);
            EXPECT_EQ(record.listed.inode, st.st_ino);
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(host.m_runResult.nTransferred, 80u);
}

TEST(StatAheadTest, ARunStoppedOrThrowingLeavesNoThread) {
    struct Case {
        const char* name;
        bool stop;  // else the run throws
    } cases[] = {{"stopped after its first file", true}, {"throwing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        MakeFiles(dir, "a", "a", 40);
        MakeFiles(dir, "b", "b", 40);
        std::atomic<bool> reading{false};
        HookScope hook([&](std::string_view) { reading = true; });
        // ThreadSanitizer starts a thread of its own beside the first one: before the count.
        std::thread([] {}).join();
        const std::size_t before = ThreadCount();

        History history;
        AheadHost host(dir, history);
        // The thread is known to run before the run ends either way.
        if (c.stop) {
            host.onPrepare = [&](const std::string&) {
                EXPECT_TRUE(WaitFor([&] { return reading.load(); }));
            };
            host.onFileDone = [&] { host.stop = true; };
            host.Run();
            EXPECT_TRUE(host.m_runResult.bStopped);
            EXPECT_LT(host.m_runResult.nTransferred, 80u);
        } else {
            host.onPrepare = [&](const std::string&) {
                EXPECT_TRUE(WaitFor([&] { return reading.load(); }));
                throw std::runtime_error("host failed");
            };
            EXPECT_THROW(host.Run(), std::runtime_error);
        }
        // The history's own writer ends with it.
        history.recorder.reset();
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before; }));
    }
}
