/*
 * Runs CopyFileReplacing and CopyFileThenDelete on real files in a temporary folder and checks the
 * disk afterwards, not just the returned value. The tests for success compare bytes, and one of
 * them also mode and times. The tests for refusal check that the source and any existing target
 * still hold their old bytes, and several list the folder to show that no extra name was left
 * behind. Cases that need a mount of their own are skipped where mounting is not allowed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>

#include "TempFolder.h"
#include "kit/FileCopy.h"

namespace {

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Tests that
// compare an old and a new file use different seeds, so one cannot pass for the other.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

// A failed stat leaves the struct zeroed, so a missing file fails the mode and time checks instead
// of comparing garbage.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

}  // namespace

TEST(FileCopyTest, ReplacesTheTargetKeepingModeAndTimes) {
    TempFolder dir;
    MakeFolder(dir / "out");
    // 3145745 bytes: the odd 17 make the copy end in a partial block.
    const std::string data = RandomBytes(3 * 1024 * 1024 + 17, 1);
    WriteFile(dir / "a.pdf", data);
    ::chmod((dir / "a.pdf").c_str(), 0640);
    // Access time first, then modification time; they differ so that a swap would show.
    const struct timespec times[2] = {{1600000000, 5}, {1500000000, 7}};
    ::utimensat(AT_FDCWD, (dir / "a.pdf").c_str(), times, 0);
    WriteFile(dir / "out/a.pdf", "old content");

    ASSERT_TRUE(CopyFileReplacing((dir / "a.pdf").c_str(), (dir / "out/a.pdf").c_str()));
    const struct stat st = StatOf(dir / "out/a.pdf");  // before reading moves the access time
    EXPECT_EQ(ReadFile(dir / "out/a.pdf"), data);
    EXPECT_EQ(ReadFile(dir / "a.pdf"), data);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1600000000);
    EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"a.pdf"});

    // With no bytes to copy, the target must still be created and the source deleted.
    WriteFile(dir / "empty.pdf", "");
    ASSERT_TRUE(CopyFileThenDelete((dir / "empty.pdf").c_str(), (dir / "out/empty.pdf").c_str()));
    EXPECT_TRUE(Exists(dir / "out/empty.pdf"));
    EXPECT_FALSE(Exists(dir / "empty.pdf"));
}

TEST(FileCopyTest, CopiesAcrossFileSystems) {
    TempFolder dir;
    // A tmpfs is a file system of its own, where a rename out fails with EXDEV, so the bytes have
    // to be copied.
    if (!dir.MountTmpfs("mem", 16 << 20)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    const std::string data = RandomBytes(1 << 20, 2);
    WriteFile(dir / "mem/a.pdf", data);
    ASSERT_TRUE(CopyFileThenDelete((dir / "mem/a.pdf").c_str(), (dir / "a.pdf").c_str()));
    EXPECT_EQ(ReadFile(dir / "a.pdf"), data);
    EXPECT_FALSE(Exists(dir / "mem/a.pdf"));
}

TEST(FileCopyTest, RefusesToCopyAFileOntoItselfHoweverSpelt) {
    TempFolder dir;
    MakeFolder(dir / "in");
    const std::string data = RandomBytes(100000, 3);
    WriteFile(dir / "in/a.pdf", data);
    ::symlink("in", (dir / "alias").c_str());
    ::link((dir / "in/a.pdf").c_str(), (dir / "in/hard.pdf").c_str());
    // Comparing paths as text would miss these: the symlink and the hard link lead to the same
    // inode under other names. Opening such a target with truncation would empty the source.
    std::vector<std::string> spellings = {
        dir / "in/a.pdf",       dir / "in//a.pdf",   dir / "in/./a.pdf",
        dir / "in/../in/a.pdf", dir / "alias/a.pdf", dir / "in/hard.pdf",
    };
    // The bind mount adds one more spelling where it is allowed; the others are tested regardless.
    if (dir.BindReadOnly(dir / "in", "bound")) {
        spellings.push_back(dir / "bound/a.pdf");
    }
    for (const std::string& target : spellings) {
        errno = 0;
        EXPECT_FALSE(CopyFileThenDelete((dir / "in/a.pdf").c_str(), target.c_str())) << target;
        EXPECT_EQ(ReadFile(dir / "in/a.pdf"), data) << target;
    }
    EXPECT_EQ(ListNames(dir / "in"), (std::vector<std::string>{"a.pdf", "hard.pdf"}));
}

TEST(FileCopyTest, FailuresLeaveSourceAndTargetUntouched) {
    TempFolder dir;
    MakeFolder(dir / "out");
    MakeFolder(dir / "out/folder.pdf");
    WriteFile(dir / "a.pdf", "source");
    WriteFile(dir / "out/readonly.pdf", "keep me");
    ::chmod((dir / "out/readonly.pdf").c_str(), 0444);
    ::mkfifo((dir / "pipe.pdf").c_str(), 0644);
    // The first four cases share a.pdf, so each refusal must leave it for the next. A rename over
    // readonly.pdf would need write permission only on its folder, so the file's own mode has to
    // be looked at. A plain open of the pipe for reading would block until a writer came.
    struct Case {
        const char* name;
        std::string source, target;
    } cases[] = {
        {"target is a folder", dir / "a.pdf", dir / "out/folder.pdf"},
        {"target has no write bit", dir / "a.pdf", dir / "out/readonly.pdf"},
        {"target folder missing", dir / "a.pdf", dir / "missing/a.pdf"},
        {"target folder is a file", dir / "a.pdf", dir / "a.pdf/x.pdf"},
        {"source missing", dir / "gone.pdf", dir / "out/gone.pdf"},
        {"source not a regular file", dir / "pipe.pdf", dir / "out/pipe.pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CopyFileThenDelete(c.source.c_str(), c.target.c_str())) << c.name;
    }
    EXPECT_EQ(ReadFile(dir / "a.pdf"), "source");
    EXPECT_EQ(ReadFile(dir / "out/readonly.pdf"), "keep me");
    EXPECT_TRUE(Exists(dir / "pipe.pdf"));
    EXPECT_EQ(ListNames(dir / "out"), (std::vector<std::string>{"folder.pdf", "readonly.pdf"}));
}

TEST(FileCopyTest, AFolderThatRefusesWritingFailsTheCopy) {
    TempFolder dir;
    MakeFolder(dir / "real");
    WriteFile(dir / "real/a.pdf", "old");
    WriteFile(dir / "a.pdf", "new");
    // A read-only mount refuses writes even to root, which permission bits would not; the same
    // folder stays readable through "real".
    if (!dir.BindReadOnly(dir / "real", "ro")) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    EXPECT_FALSE(CopyFileThenDelete((dir / "a.pdf").c_str(), (dir / "ro/a.pdf").c_str()));
    EXPECT_EQ(ReadFile(dir / "real/a.pdf"), "old");
    EXPECT_EQ(ReadFile(dir / "a.pdf"), "new");
}

TEST(FileCopyTest, RunningOutOfSpaceKeepsTheExistingTargetWhole) {
    TempFolder dir;
    // The tmpfs holds 1048576 bytes and the new file has 2097152, so it cannot fit even without
    // the old 300000.
    if (!dir.MountTmpfs("small", 1 << 20)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    const std::string old = RandomBytes(300000, 4);
    WriteFile(dir / "small/big.pdf", old);
    const std::string data = RandomBytes(2 << 20, 5);
    WriteFile(dir / "big.pdf", data);
    EXPECT_FALSE(CopyFileThenDelete((dir / "big.pdf").c_str(), (dir / "small/big.pdf").c_str()));
    EXPECT_EQ(ReadFile(dir / "small/big.pdf"), old);
    EXPECT_EQ(ReadFile(dir / "big.pdf"), data);
    // The part written before space ran out must not remain under another name.
    EXPECT_EQ(ListNames(dir / "small"), std::vector<std::string>{"big.pdf"});
}

TEST(FileCopyTest, AFileOpenForWritingIsInUseAndStays) {
    TempFolder dir;
    MakeFolder(dir / "out");
    WriteFile(dir / "download.pdf", "partial");
    {
        // The inner block bounds the writer's life: it has to be gone before the second try below,
        // which expects success.
        WriterProcess writer(dir / "download.pdf");
        ASSERT_TRUE(writer.ok());
        EXPECT_FALSE(
            CopyFileThenDelete((dir / "download.pdf").c_str(), (dir / "out/download.pdf").c_str()));
        EXPECT_EQ(ReadFile(dir / "download.pdf"), "partial");
        EXPECT_FALSE(Exists(dir / "out/download.pdf"));
    }
    // Once the writer has closed it, the next try moves it.
    EXPECT_TRUE(
        CopyFileThenDelete((dir / "download.pdf").c_str(), (dir / "out/download.pdf").c_str()));
    EXPECT_EQ(ReadFile(dir / "out/download.pdf"), "partial");
    EXPECT_FALSE(Exists(dir / "download.pdf"));
}
