// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "TempFolder.h"
#include "kit/files/NoReplaceRename.h"
#include "kit/transfer/FileCopy.h"
#include "kit/transfer/FileTransfer.h"

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

std::string LinkText(const std::string& path) {
    char text[4096];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

// One move, flushed: its reported outcome.
TransferResult MoveNow(const std::string& source, const std::string& target) {
    TransferResult outcome = TransferResult::Error(EINVAL);
    int reports = 0;
    {
        CFileTransfer transfer([&](const FileRecord& r) {
            outcome = r.result;
            ++reports;
        });
        transfer.Move(source.c_str(), target.c_str());
        transfer.Flush();
    }
    EXPECT_EQ(reports, 1);
    return outcome;
}

// Sets or clears the immutable attribute; false where the file system has none.
bool SetImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// The two ways a move goes: a rename within one file system, or a copy from a tmpfs to the
// disk followed by the deletion of the original.
class MoveTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        across = GetParam();
        if (across && !dir.MountTmpfs("in", 64 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "in");
        MakeFolder(dir / "out");
    }
    bool across = false;
    TempFolder dir;
};

INSTANTIATE_TEST_SUITE_P(Paths, MoveTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Across" : "Rename"; });

}  // namespace

TEST_P(MoveTest, EachCaseEndsAsAMoveShould) {
    WriteFile(dir / "secret", "private key");
    struct Case {
        const char* name;
        std::function<void(const std::string& src, const std::string& dst)> arrange;
        TransferCheck check;  // none: a success or an errno as `error` says
        int error;
        bool sourceStays;
        std::string targetAfter;  // "" when no target should stand there
    };
    const std::string data = RandomBytes(200000, 7);
    const Case cases[] = {
        {"new target", [](auto&, auto&) {}, TransferCheck::none, 0, false, data},
        {"existing target replaced", [](auto&, const auto& dst) { WriteFile(dst, "old"); },
         TransferCheck::none, 0, false, data},
        {"target is a folder", [](auto&, const auto& dst) { MakeFolder(dst); },
         TransferCheck::targetIsFolder, 0, true, ""},
        {"read-only target",
         [](auto&, const auto& dst) {
             WriteFile(dst, "keep me");
             ::chmod(dst.c_str(), 0444);
         },
         TransferCheck::targetReadOnly, 0, true, "keep me"},
        {"target is a hard link of the source",
         [](const auto& src, const auto& dst) {
             ::unlink(dst.c_str());
             ::link(src.c_str(), (dst + ".tmp").c_str()) == 0
                 ? (void)::rename((dst + ".tmp").c_str(), dst.c_str())
                 : (void)::symlink(src.c_str(), dst.c_str());
         },
         TransferCheck::sameFile, 0, true, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
        WriteFile(src, data);
        c.arrange(src, dst);
        const TransferResult r = MoveNow(src, dst);
        EXPECT_EQ(r.check, c.check) << r.Cause();
        EXPECT_EQ(r.nErrno, c.error) << r.Cause();
        EXPECT_EQ(Exists(src), c.sourceStays);
        if (c.sourceStays) {
            EXPECT_EQ(ReadFile(src), data);
        }
        if (!c.targetAfter.empty()) {
            EXPECT_EQ(ReadFile(dst), c.targetAfter);
        }
        ::chmod(dst.c_str(), 0644);
        ::unlink(dst.c_str());
        ::rmdir(dst.c_str());
        ::unlink(src.c_str());
        EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{}) << "no temporary left";
    }
}

TEST_P(MoveTest, AFileStillBeingWrittenIsInUseAndStays) {
    WriteFile(dir / "in/download.pdf", "partial");
    {
        WriterProcess writer(dir / "in/download.pdf", " and the rest");
        ASSERT_TRUE(writer.ok());
        const TransferResult r = MoveNow(dir / "in/download.pdf", dir / "out/download.pdf");
        EXPECT_EQ(r.check, TransferCheck::inUse);
        EXPECT_EQ(r.Cause(), "the file is in use by another program");
        EXPECT_FALSE(Exists(dir / "out/download.pdf"));
    }
    // Once the writer has closed it, the next try moves it whole.
    EXPECT_TRUE(MoveNow(dir / "in/download.pdf", dir / "out/download.pdf").Ok());
    EXPECT_EQ(ReadFile(dir / "out/download.pdf"), "partial and the rest");
    EXPECT_FALSE(Exists(dir / "in/download.pdf"));
}

TEST_P(MoveTest, AnOriginalThatCannotBeDeletedFailsTheMoveWithTheCause) {
    WriteFile(dir / "in/a.pdf", "data");
    if (!SetImmutable(dir / "in/a.pdf", true)) {
        GTEST_SKIP() << "no immutable attribute here";
    }
    const TransferResult r = MoveNow(dir / "in/a.pdf", dir / "out/a.pdf");
    SetImmutable(dir / "in/a.pdf", false);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.nErrno, EPERM);
    EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "data");
    if (across) {
        EXPECT_EQ(r.check, TransferCheck::sourceNotRemoved);
        EXPECT_EQ(r.Cause(), "cannot delete the original: Operation not permitted");
    } else {
        EXPECT_FALSE(Exists(dir / "out/a.pdf"));  // a refused rename moves nothing
    }
}

TEST_P(MoveTest, ASymbolicLinkIsMovedAsALinkNeverFollowed) {
    WriteFile(dir / "secret", "private key");
    ::symlink((dir / "secret").c_str(), (dir / "in/key.pdf").c_str());
    ASSERT_TRUE(MoveNow(dir / "in/key.pdf", dir / "out/key.pdf").Ok());
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "out/key.pdf").st_mode));
    EXPECT_EQ(LinkText(dir / "out/key.pdf"), dir / "secret");
    EXPECT_FALSE(Exists(dir / "in/key.pdf"));
    EXPECT_EQ(ReadFile(dir / "secret"), "private key");

    // A link that points at its own target would replace the file by a link to nothing.
    WriteFile(dir / "out/b.pdf", "the only copy");
    ::symlink((dir / "out/b.pdf").c_str(), (dir / "in/b.pdf").c_str());
    EXPECT_EQ(MoveNow(dir / "in/b.pdf", dir / "out/b.pdf").check, TransferCheck::sameFile);
    EXPECT_EQ(ReadFile(dir / "out/b.pdf"), "the only copy");
}

TEST_P(MoveTest, ANewVersionSavedDuringTheMoveIsNeverLost) {
    // An editor saves by writing a temporary file and renaming it over the original, at the
    // worst moment: right before the rename, or right before the original is deleted.
    WriteFile(dir / "in/a.pdf", "version 1");
    SetTransferHook([&](TransferStep, const std::string& name) {
        // A flush names no file; a hidden original is named within its folder.
        if (name.empty()) {
            return;
        }
        const std::string source = name[0] == '/' ? name : dir / ("in/" + name);
        WriteFile(source + ".new", "version 2");
        ::rename((source + ".new").c_str(), source.c_str());
    });
    const TransferResult r = MoveNow(dir / "in/a.pdf", dir / "out/a.pdf");
    SetTransferHook(nullptr);
    std::vector<std::string> versions;
    for (const std::string& p : {dir / "in/a.pdf", dir / "out/a.pdf"}) {
        if (Exists(p)) {
            versions.push_back(ReadFile(p));
        }
    }
    EXPECT_NE(std::find(versions.begin(), versions.end(), "version 2"), versions.end());
    if (across) {
        EXPECT_EQ(r.check, TransferCheck::sourceChanged);
        EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "version 2");
    }
}

TEST_P(MoveTest, AnotherUsersFileBeingWrittenIsInUseWithoutALease) {
    // The kernel grants read leases only to a file's owner: here the mover is not the owner.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "in").c_str(), 0777);
    ::chmod((dir / "out").c_str(), 0777);
    WriteFile(dir / "in/scan.pdf", "page 1");
    WriteFile(dir / "in/old.pdf", "finished long ago");
    const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, (dir / "in/old.pdf").c_str(), past, 0);
    WriterProcess writer(dir / "in/scan.pdf", ", page 2");
    ASSERT_TRUE(writer.ok());
    const std::string in = dir / "in", out = dir / "out";
    const int status = RunAsNobody([&] {
        const TransferResult busy = MoveNow(in + "/scan.pdf", out + "/scan.pdf");
        const TransferResult idle = MoveNow(in + "/old.pdf", out + "/old.pdf");
        return (busy.check == TransferCheck::inUse ? 0 : 1) | (idle.Ok() ? 0 : 2);
    });
    if (status < 0) {
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    }
    EXPECT_EQ(status, 0);
    writer.Release();
    EXPECT_EQ(ReadFile(dir / "in/scan.pdf"), "page 1, page 2");
    EXPECT_EQ(ReadFile(dir / "out/old.pdf"), "finished long ago");
}

TEST_P(MoveTest, TheFileKeepsModeTimesOwnerAndAttributes) {
    struct Case {
        mode_t mode;
        uid_t owner;
    } cases[] = {{04755, 0}, {0666, 1234}, {0640, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
        WriteFile(src, "data");
        const bool ownerSet = ::chown(src.c_str(), c.owner, c.owner) == 0;
        ::chmod(src.c_str(), c.mode);
        const bool hasAttribute = ::setxattr(src.c_str(), "user.origin", "scanner", 7, 0) == 0;
        const struct timespec times[2] = {{1600000000, 5}, {1500000000, 7}};
        ::utimensat(AT_FDCWD, src.c_str(), times, 0);
        ASSERT_TRUE(MoveNow(src, dst).Ok());
        const struct stat st = StatOf(dst);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 7);
        if (ownerSet) {
            EXPECT_EQ(st.st_uid, c.owner);
        }
        char value[16] = {};
        if (hasAttribute) {
            EXPECT_EQ(::getxattr(dst.c_str(), "user.origin", value, sizeof value), 7);
            EXPECT_STREQ(value, "scanner");
        }
        ::unlink(dst.c_str());
    }
}

TEST(FileCopyTest, CopyKeepsTheOriginalAndCopiesALinkAsALink) {
    TempFolder dir;
    MakeFolder(dir / "out");
    const std::string data = RandomBytes(3 * 1024 * 1024 + 17, 1);
    WriteFile(dir / "a.pdf", data);
    ::chmod((dir / "a.pdf").c_str(), 04750);
    WriteFile(dir / "out/a.pdf", "old content");
    ASSERT_TRUE(CopyFileReplacing((dir / "a.pdf").c_str(), (dir / "out/a.pdf").c_str()).Ok());
    EXPECT_EQ(ReadFile(dir / "out/a.pdf"), data);
    EXPECT_EQ(ReadFile(dir / "a.pdf"), data);
    EXPECT_EQ(StatOf(dir / "out/a.pdf").st_mode & 07777, 04750u);

    ::symlink("a.pdf", (dir / "link.pdf").c_str());
    ASSERT_TRUE(CopyFileReplacing((dir / "link.pdf").c_str(), (dir / "out/link.pdf").c_str()).Ok());
    EXPECT_EQ(LinkText(dir / "out/link.pdf"), "a.pdf");
    EXPECT_EQ(LinkText(dir / "link.pdf"), "a.pdf");
    EXPECT_EQ(ListNames(dir / "out"), (std::vector<std::string>{"a.pdf", "link.pdf"}));
}

TEST(FileCopyTest, RefusesToCopyAFileOntoItselfHoweverSpelt) {
    TempFolder dir;
    MakeFolder(dir / "in");
    const std::string data = RandomBytes(100000, 3);
    WriteFile(dir / "in/a.pdf", data);
    ::symlink("in", (dir / "alias").c_str());
    ::link((dir / "in/a.pdf").c_str(), (dir / "in/hard.pdf").c_str());
    std::vector<std::string> spellings = {
        dir / "in/a.pdf",       dir / "in//a.pdf",   dir / "in/./a.pdf",
        dir / "in/../in/a.pdf", dir / "alias/a.pdf", dir / "in/hard.pdf",
    };
    if (dir.BindReadOnly(dir / "in", "bound")) {
        spellings.push_back(dir / "bound/a.pdf");
    }
    for (const std::string& target : spellings) {
        EXPECT_EQ(MoveNow(dir / "in/a.pdf", target).check, TransferCheck::sameFile) << target;
        EXPECT_EQ(CopyFileReplacing((dir / "in/a.pdf").c_str(), target.c_str()).check,
                  TransferCheck::sameFile)
            << target;
        EXPECT_EQ(ReadFile(dir / "in/a.pdf"), data) << target;
    }
    EXPECT_EQ(ListNames(dir / "in"), (std::vector<std::string>{"a.pdf", "hard.pdf"}));
}

TEST(FileCopyTest, FailuresLeaveSourceAndTargetUntouchedAndSayWhy) {
    TempFolder dir;
    MakeFolder(dir / "out");
    WriteFile(dir / "a.pdf", "source");
    ::mkfifo((dir / "pipe.pdf").c_str(), 0644);
    struct Case {
        const char* name;
        std::string source, target;
        std::string cause;
    } cases[] = {
        {"target folder missing", dir / "a.pdf", dir / "missing/a.pdf",
         "No such file or directory"},
        {"target folder is a file", dir / "a.pdf", dir / "a.pdf/x.pdf", "Not a directory"},
        {"source missing", dir / "gone.pdf", dir / "out/gone.pdf",
         "the file was moved or deleted by another program"},
        {"source not a regular file", dir / "pipe.pdf", dir / "out/pipe.pdf", "not a regular file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MoveNow(c.source, c.target).Cause(), c.cause) << c.name;
        EXPECT_EQ(CopyFileReplacing(c.source.c_str(), c.target.c_str()).Cause(), c.cause) << c.name;
    }
    EXPECT_EQ(ReadFile(dir / "a.pdf"), "source");
    EXPECT_TRUE(Exists(dir / "pipe.pdf"));
    EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{});
}

TEST(FileCopyTest, AFolderThatRefusesWritingFailsTheMove) {
    TempFolder dir;
    MakeFolder(dir / "real");
    WriteFile(dir / "real/a.pdf", "old");
    WriteFile(dir / "a.pdf", "new");
    if (!dir.BindReadOnly(dir / "real", "ro")) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    EXPECT_EQ(MoveNow(dir / "a.pdf", dir / "ro/a.pdf").nErrno, EROFS);
    EXPECT_EQ(ReadFile(dir / "real/a.pdf"), "old");
    EXPECT_EQ(ReadFile(dir / "a.pdf"), "new");
    // An original on a read-only mount is copied, then kept: the move fails.
    MakeFolder(dir / "out");
    const TransferResult r = MoveNow(dir / "ro/a.pdf", dir / "out/a.pdf");
    EXPECT_EQ(r.check, TransferCheck::sourceNotRemoved);
    EXPECT_EQ(r.nErrno, EROFS);
    EXPECT_EQ(ReadFile(dir / "real/a.pdf"), "old");
}

TEST(FileCopyTest, RunningOutOfSpaceKeepsTheExistingTargetWhole) {
    TempFolder dir;
    if (!dir.MountTmpfs("small", 1 << 20)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    const std::string old = RandomBytes(300000, 4);
    WriteFile(dir / "small/big.pdf", old);
    const std::string data = RandomBytes(2 << 20, 5);
    WriteFile(dir / "big.pdf", data);
    EXPECT_EQ(MoveNow(dir / "big.pdf", dir / "small/big.pdf").nErrno, ENOSPC);
    EXPECT_EQ(ReadFile(dir / "small/big.pdf"), old);
    EXPECT_EQ(ReadFile(dir / "big.pdf"), data);
    EXPECT_EQ(ListNames(dir / "small"), std::vector<std::string>{"big.pdf"});
}

namespace {

// Every record of one transfer object, flushed at the end.
std::vector<FileRecord> TransferAll(std::vector<FileRecord> records) {
    std::vector<FileRecord> done;
    CFileTransfer transfer([&](const FileRecord& r) { done.push_back(r); });
    for (FileRecord& r : records) {
        transfer.Transfer(std::move(r));
    }
    transfer.Flush();
    return done;
}

FileRecord Record(const std::string& source, const std::string& target, TargetChoice choice) {
    FileRecord r;
    r.source = source;
    r.target = target;
    r.choice = choice;
    return r;
}

}  // namespace

TEST_P(MoveTest, AlreadySortedOnlyBetweenTwoRegularFilesFlushedBeforeTheDelete) {
    struct Case {
        const char* name;
        std::function<void(const std::string& src, const std::string& dst)> arrange;
        FileOutcome outcome;
        TransferCheck check;
    } cases[] = {
        {"the same bytes", [](auto&, const auto& dst) { WriteFile(dst, "same"); },
         FileOutcome::alreadySorted, TransferCheck::none},
        {"other bytes", [](auto&, const auto& dst) { WriteFile(dst, "else"); }, FileOutcome::left,
         TransferCheck::targetExists},
        {"a link to the same bytes",
         [this](auto&, const auto& dst) {
             WriteFile(dir / "copy", "same");
             ::symlink((dir / "copy").c_str(), dst.c_str());
         },
         FileOutcome::left, TransferCheck::targetExists},
        {"one file under two names",
         [](const auto& src, const auto& dst) {
             if (::link(src.c_str(), dst.c_str()) != 0) {
                 WriteFile(dst, "else");  // across file systems: no hard link, still refused
             }
         },
         FileOutcome::left, TransferCheck::targetExists},
        {"the source a link",
         [this](const auto& src, const auto& dst) {
             WriteFile(dst, "same");
             ::unlink(src.c_str());
             ::symlink(dst.c_str(), src.c_str());
         },
         FileOutcome::left, TransferCheck::targetExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
        WriteFile(src, "same");
        c.arrange(src, dst);
        const std::string before = ReadFile(src);
        std::vector<std::string> steps;
        SetTransferHook([&](TransferStep step, const std::string&) {
            if (step == TransferStep::afterFlush) {
                steps.push_back("flush");
            } else if (step == TransferStep::beforeDelete) {
                steps.push_back("delete");
            }
        });
        const auto done = TransferAll({Record(src, dst, TargetChoice::alreadySorted)});
        SetTransferHook(nullptr);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].outcome, c.outcome) << done[0].result.Cause();
        EXPECT_EQ(done[0].result.check, c.check);
        const bool deleted = c.outcome == FileOutcome::alreadySorted;
        // A power cut after the delete finds the target's bytes on stable storage.
        EXPECT_EQ(steps, deleted ? (std::vector<std::string>{"flush", "delete"})
                                 : std::vector<std::string>{});
        EXPECT_EQ(Exists(src), !deleted);
        if (!deleted) {
            EXPECT_EQ(ReadFile(src), before);
        }
        EXPECT_EQ(ReadFile(dst), deleted ? "same" : ReadFile(dst));
        if (deleted) {
            // Kept in the trash, where an undo finds it.
            EXPECT_EQ(ReadFile(done[0].originalKeptAt), "same");
            ::unlink(done[0].originalKeptAt.c_str());
        } else {
            EXPECT_EQ(done[0].originalKeptAt, "");
        }
        ::unlink(src.c_str());
        ::unlink(dst.c_str());
        ::unlink((dir / "copy").c_str());
    }
}

TEST_P(MoveTest, TheTargetOfADuplicateIsCheckedAgainBeforeTheOriginalGoes) {
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    WriteFile(src, "same");
    WriteFile(dst, "same");
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::beforeFlush) {
            WriteFile(dst + ".new", "edited");
            ::rename((dst + ".new").c_str(), dst.c_str());
        }
    });
    const auto done = TransferAll({Record(src, dst, TargetChoice::alreadySorted)});
    SetTransferHook(nullptr);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].result.check, TransferCheck::targetChanged);
    EXPECT_EQ(ReadFile(src), "same");
}

TEST_P(MoveTest, AWriterComingDuringTheCopyOrTheFlushKeepsTheOriginal) {
    // The file's modification time lies in the past: only the lease can tell of the writer.
    for (TransferStep when : {TransferStep::afterCopy, TransferStep::beforeFlush}) {
        if (!across && when == TransferStep::afterCopy) {
            continue;  // a rename copies nothing
        }
        SCOPED_TRACE(static_cast<int>(when));
        const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
        WriteFile(src, "page 1");
        const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, src.c_str(), past, 0);
        pid_t writer = -1;
        SetTransferHook([&](TransferStep step, const std::string&) {
            if (step == when && writer < 0) {
                writer = OpenForWritingInChild(src, ", page 2");
            }
        });
        const TransferResult r = MoveNow(src, dst);
        SetTransferHook(nullptr);
        int status = -1;
        if (writer > 0) {
            ::waitpid(writer, &status, 0);
        }
        if (!across) {
            EXPECT_TRUE(r.Ok());  // renamed at once: no batch waits
            ::unlink(dst.c_str());
            continue;
        }
        EXPECT_EQ(r.check, TransferCheck::inUse) << r.Cause();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFile(src), "page 1, page 2");
        EXPECT_FALSE(Exists(dst)) << "left means left: the copy was taken back";
        ::unlink(src.c_str());
        ::unlink(dst.c_str());
    }
}

TEST_P(MoveTest, AWriterSeenOnlyByTheLeaseKeepsTheFile) {
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    WriteFile(src, "partial");
    WriterProcess writer(src, " rest");
    ASSERT_TRUE(writer.ok());
    const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, src.c_str(), past, 0);
    EXPECT_EQ(MoveNow(src, dst).check, TransferCheck::inUse);
    EXPECT_FALSE(Exists(dst));
}

TEST_P(MoveTest, HardLinkedOriginalsBothMoveAndAVanishedSourceIsGone) {
    WriteFile(dir / "in/a.pdf", "shared");
    ASSERT_EQ(::link((dir / "in/a.pdf").c_str(), (dir / "in/b.pdf").c_str()), 0);
    const auto done =
        TransferAll({Record(dir / "in/a.pdf", dir / "out/a.pdf", TargetChoice::replace),
                     Record(dir / "in/b.pdf", dir / "out/b.pdf", TargetChoice::replace),
                     Record(dir / "in/c.pdf", dir / "out/c.pdf", TargetChoice::replace)});
    ASSERT_EQ(done.size(), 3u);
    for (const FileRecord& r : done) {
        SCOPED_TRACE(r.source);
        const bool gone = r.source == dir / "in/c.pdf";
        EXPECT_EQ(r.outcome, gone ? FileOutcome::gone : FileOutcome::moved) << r.result.Cause();
    }
    EXPECT_EQ(ListNames(dir / "in"), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dir / "out/b.pdf"), "shared");
}

TEST_P(MoveTest, AFileNeverReplacesOneThatTheSameObjectPutThereForAnotherSource) {
    // Two names that one case-insensitive folder maps to one: here the second names the first's
    // target outright. A copy's target is looked at only once its name turns out taken.
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        ::unlink((dir / "out/a.pdf").c_str());
        WriteFile(dir / "in/a.pdf", "first");
        WriteFile(dir / "in/A.PDF", "second");
        std::vector<FileRecord> records = {
            Record(dir / "in/a.pdf", dir / "out/a.pdf", TargetChoice::replace),
            Record(dir / "in/A.PDF", dir / "out/a.pdf", TargetChoice::replace)};
        for (FileRecord& r : records) {
            r.bCopy = copy;
        }
        const auto done = TransferAll(records);
        ASSERT_EQ(done.size(), 2u);
        // Across file systems the first move's outcome comes at the flush, after the second's.
        const FileRecord& second = done[across && !copy ? 0 : 1];
        EXPECT_EQ(second.source, dir / "in/A.PDF");
        EXPECT_EQ(second.result.check, TransferCheck::targetFromThisRun);
        EXPECT_EQ(ReadFile(dir / "out/a.pdf"), "first");
        EXPECT_EQ(ReadFile(dir / "in/A.PDF"), "second");
        EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"a.pdf"}) << "no temporary";
    }
}

TEST_P(MoveTest, EachRecordArrivesWithItsOwnFacts) {
    WriteFile(dir / "in/a.pdf", "a");
    WriteFile(dir / "in/b.pdf", "b");
    WriteFile(dir / "out/b.pdf", "another b");
    FileRecord b = Record(dir / "in/b.pdf", dir / "out/b (1).pdf", TargetChoice::keepExisting);
    b.requestedTarget = dir / "out/b.pdf";
    b.reason = ChoiceReason::otherFile;
    const auto done =
        TransferAll({Record(dir / "in/a.pdf", dir / "out/a.pdf", TargetChoice::keepExisting), b});
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].source, dir / "in/a.pdf");
    EXPECT_EQ(done[0].requestedTarget, "");
    EXPECT_EQ(done[1].source, dir / "in/b.pdf");
    EXPECT_EQ(done[1].target, dir / "out/b (1).pdf");
    EXPECT_EQ(done[1].requestedTarget, dir / "out/b.pdf");
    EXPECT_EQ(done[1].reason, ChoiceReason::otherFile);
    for (const FileRecord& r : done) {
        EXPECT_EQ(r.outcome, FileOutcome::moved);
    }
}

TEST(FileCopyTest, TheCopysModeIsSetWhateverTheFoldersDefaultAcl) {
    TempFolder dir;
    MakeFolder(dir / "out");
    // A default ACL granting nobody but the owner anything: a new file takes it as its mask.
    struct {
        std::uint32_t version = 2;
        struct {
            std::uint16_t tag, perm;
            std::uint32_t id;
        } entries[3] = {{0x01, 7, ~0u}, {0x04, 0, ~0u}, {0x20, 0, ~0u}};
    } acl;
    if (::setxattr((dir / "out").c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0) {
        GTEST_SKIP() << "no default ACLs here: " << std::strerror(errno);
    }
    WriteFile(dir / "a.pdf", "x");
    ::chmod((dir / "a.pdf").c_str(), 0644);
    ASSERT_TRUE(CopyFileReplacing((dir / "a.pdf").c_str(), (dir / "out/a.pdf").c_str()).Ok());
    EXPECT_EQ(StatOf(dir / "out/a.pdf").st_mode & 07777, 0644u);
}

TEST_P(MoveTest, ADestinationSwappedForALinkDuringTheRunIsNotFollowed) {
    // A shared, group-writable destination: someone renames it away and puts a link to their
    // own folder in its place while the run is under way.
    MakeFolder(dir / "elsewhere");
    WriteFile(dir / "in/a.pdf", "first");
    WriteFile(dir / "in/b.pdf", "second");
    SetTransferHook([&](TransferStep step, const std::string& source) {
        if (step == TransferStep::beforeRename && source == dir / "in/b.pdf") {
            ::rename((dir / "out").c_str(), (dir / "out.old").c_str());
            ::symlink((dir / "elsewhere").c_str(), (dir / "out").c_str());
        }
    });
    const auto done =
        TransferAll({Record(dir / "in/a.pdf", dir / "out/a.pdf", TargetChoice::keepExisting),
                     Record(dir / "in/b.pdf", dir / "out/b.pdf", TargetChoice::keepExisting)});
    SetTransferHook(nullptr);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(ListNames(dir / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dir / "out.old/b.pdf"), "second");
}

TEST_P(MoveTest, ATargetIsCheckedAgainRightBeforeItIsReplaced) {
    if (!across) {
        GTEST_SKIP() << "within one file system no copy is written between check and rename";
    }
    // The copy is written while a replaceable file stands there; before it replaces it, a
    // read-only file took the name.
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    WriteFile(src, "new");
    WriteFile(dst, "old");
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::beforeTargetCheck) {
            WriteFile(dst + ".new", "keep me");
            ::chmod((dst + ".new").c_str(), 0444);
            ::rename((dst + ".new").c_str(), dst.c_str());
        }
    });
    const TransferResult r = MoveNow(src, dst);
    SetTransferHook(nullptr);
    EXPECT_EQ(r.check, TransferCheck::targetReadOnly) << r.Cause();
    EXPECT_EQ(ReadFile(dst), "keep me");
    EXPECT_EQ(ReadFile(src), "new");
    EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"a.pdf"}) << "no temporary left";
}

// Where the file system cannot rename without replacing, a move that must keep a taken name
// never replaces a file that arrived meanwhile: a link takes the name only while it is free,
// in the same step. A free name is taken all the same.
TEST_P(MoveTest, WithoutARenameThatKeepsATakenNameAnArrivingFileIsKept) {
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    WriteFile(src, "new");
    ForceNoReplaceUnsupported([&] {
        if (!Exists(dst)) {
            WriteFile(dst, "arrived");  // right before the move takes the name
        }
    });
    TransferResult result;
    {
        CFileTransfer transfer([&](const FileRecord& r) { result = r.result; });
        transfer.Move(src.c_str(), dst.c_str(), false);
        transfer.Flush();
    }
    EXPECT_EQ(result.nErrno, EEXIST) << result.Cause();
    EXPECT_EQ(ReadFile(dst), "arrived");
    EXPECT_EQ(ReadFile(src), "new");

    ::unlink(dst.c_str());
    ForceNoReplaceUnsupported([] {});
    {
        CFileTransfer transfer([&](const FileRecord& r) { result = r.result; });
        transfer.Move(src.c_str(), dst.c_str(), false);
        transfer.Flush();
    }
    ForceNoReplaceUnsupported(nullptr);
    EXPECT_TRUE(result.Ok()) << result.Cause();
    EXPECT_EQ(ReadFile(dst), "new");
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"a.pdf"}) << "no temporary left";
}

namespace {

// The Path= of the `.trashinfo` that belongs to a file in a trash's `files` folder.
std::string TrashInfoOf(const std::string& trashed) {
    const std::string trash = trashed.substr(0, trashed.rfind("/files/"));
    return ReadFile(trash + "/info/" + trashed.substr(trashed.rfind('/') + 1) + ".trashinfo");
}

}  // namespace

TEST_P(MoveTest, AReplacedTargetIsKeptInTheTrashAndTheRecordSaysWhere) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        const std::string src = dir / "in/my report.pdf", dst = dir / "out/my report.pdf";
        WriteFile(src, "new");
        WriteFile(dst, "old");
        FileRecord record = Record(src, dst, TargetChoice::replace);
        record.bCopy = copy;
        const auto done = TransferAll({record});
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].Done()) << done[0].result.Cause();
        ASSERT_FALSE(done[0].replacedKeptAt.empty());
        EXPECT_EQ(ReadFile(done[0].replacedKeptAt), "old");
        EXPECT_NE(TrashInfoOf(done[0].replacedKeptAt)
                      .find("\nPath=" + dir.path() + "/out/my%20report.pdf\n"),
                  std::string::npos);
        EXPECT_EQ(ReadFile(dst), "new");
        EXPECT_EQ(Exists(src), copy);
        EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"my report.pdf"});
        ::unlink(done[0].replacedKeptAt.c_str());
        ::unlink(src.c_str());
    }
}

// The same bytes under the name are still another file, with times, mode and attributes of
// its own: a move that replaces it puts it in the trash like any other. A copy finds itself
// there already: nothing is replaced, nothing goes to the trash, and the file is sorted.
TEST_P(MoveTest, ATargetWithTheSameBytesIsKeptInTheTrashOrIsTheCopyAlready) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
        WriteFile(src, "same");
        WriteFile(dst, "same");
        ::chmod(dst.c_str(), 0640);
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dst.c_str(), old, 0), 0);
        const ino_t before = StatOf(dst).st_ino;
        FileRecord record = Record(src, dst, TargetChoice::replace);
        record.bCopy = copy;
        const auto done = TransferAll({record});
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].Done()) << done[0].result.Cause();
        EXPECT_EQ(ReadFile(dst), "same");
        if (copy) {
            EXPECT_EQ(done[0].outcome, FileOutcome::alreadySorted);
            EXPECT_EQ(done[0].replacedKeptAt, "");
            EXPECT_EQ(StatOf(dst).st_ino, before);
        } else {
            ASSERT_FALSE(done[0].replacedKeptAt.empty());
            const struct stat kept = StatOf(done[0].replacedKeptAt);
            EXPECT_EQ(kept.st_ino, before);
            EXPECT_EQ(kept.st_mtim.tv_sec, 1000000000);
            EXPECT_EQ(kept.st_mode & 0777, 0640u);
            ::unlink(done[0].replacedKeptAt.c_str());
        }
        EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"a.pdf"}) << "no temporary";
        ::unlink(dst.c_str());
        ::unlink(src.c_str());
    }
}

TEST_P(MoveTest, ANameTakenAgainAfterTheOldTargetWentToTheTrashIsNotReplaced) {
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    WriteFile(src, "new");
    WriteFile(dst, "old");
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::afterKeep) {
            WriteFile(dst, "newcomer");
        }
    });
    const auto done = TransferAll({Record(src, dst, TargetChoice::replace)});
    SetTransferHook(nullptr);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, FileOutcome::left);
    EXPECT_EQ(done[0].result.nErrno, EEXIST) << done[0].result.Cause();
    EXPECT_EQ(ReadFile(done[0].replacedKeptAt), "old");
    EXPECT_EQ(ReadFile(dst), "newcomer");
    EXPECT_EQ(ReadFile(src), "new");
    EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"a.pdf"}) << "no temporary left";
}

// A target on a file system of its own (a tmpfs, apart from the home): its old version goes to
// that file system's trash; where none can be made there, nothing is replaced and the file
// stays, with the cause.
TEST(ReplaceTest, OnAnotherFileSystemTheTopTrashOrNothingReplaced) {
    const std::string uid = std::to_string(::getuid());
    for (const bool blocked : {false, true}) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(std::string(blocked ? ".Trash-UID is a file" : "no trash yet") +
                         (copy ? ", copy" : ", move"));
            TempFolder dir;
            if (!dir.MountTmpfs("top", 1 << 20)) {
                GTEST_SKIP() << "mounting a tmpfs is not allowed here";
            }
            if (blocked) {
                WriteFile(dir / ("top/.Trash-" + uid), "not a folder");
            }
            MakeFolder(dir / "top/in");
            MakeFolder(dir / "top/out");
            WriteFile(dir / "top/in/a.pdf", "new");
            WriteFile(dir / "top/out/a.pdf", "old");
            FileRecord record =
                Record(dir / "top/in/a.pdf", dir / "top/out/a.pdf", TargetChoice::replace);
            record.bCopy = copy;
            const auto done = TransferAll({record});
            ASSERT_EQ(done.size(), 1u);
            if (!blocked) {
                EXPECT_TRUE(done[0].Done()) << done[0].result.Cause();
                EXPECT_EQ(ReadFile(dir / "top/out/a.pdf"), "new");
                EXPECT_EQ(done[0].replacedKeptAt, dir / ("top/.Trash-" + uid + "/files/a.pdf"));
                EXPECT_EQ(ReadFile(done[0].replacedKeptAt), "old");
                EXPECT_NE(TrashInfoOf(done[0].replacedKeptAt).find("\nPath=out/a.pdf\n"),
                          std::string::npos);
            } else {
                EXPECT_EQ(done[0].outcome, FileOutcome::left);
                EXPECT_EQ(done[0].result.Cause(), "no trash could keep the file there");
                EXPECT_EQ(ReadFile(dir / "top/out/a.pdf"), "old");
                EXPECT_EQ(ReadFile(dir / "top/in/a.pdf"), "new");
                EXPECT_EQ(ListNames(dir / "top/out"), std::vector<std::string>{"a.pdf"});
                EXPECT_EQ(done[0].replacedKeptAt, "");
            }
        }
    }
}

namespace {

// A file of `size` bytes with data only at its start, its middle and its end: holes between.
void WriteSparse(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string data = RandomBytes(4096, 7);
    for (const off_t at : {off_t{0}, size / 2, size - 4096}) {
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at), 4096);
    }
    ::close(fd);
}

// Waits until the coarse clock that stamps files has passed the present: a file made then
// was made after everything that came before this call.
void AfterNow() {
    struct timespec now {};
    struct timespec coarse {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    do {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    } while (coarse.tv_sec < now.tv_sec ||
             (coarse.tv_sec == now.tv_sec && coarse.tv_nsec <= now.tv_nsec));
}

}  // namespace

// Across file systems a file with holes keeps them, as cp keeps them: the copy takes no more
// room than the original, and holds the same bytes.
TEST_P(MoveTest, AFileWithHolesKeepsThem) {
    constexpr off_t kSize = 32 << 20;
    const std::string src = dir / "in/disk.img", moved = dir / "out/disk.img";
    WriteSparse(src, kSize);
    const std::string want = ReadFile(src);
    const auto allocated = [](const std::string& path) {
        return static_cast<long long>(StatOf(path).st_blocks) * 512;
    };
    if (allocated(src) >= kSize / 2) {
        GTEST_SKIP() << "this file system keeps no holes";
    }
    CFileTransfer transfer([](const FileRecord& r) { EXPECT_TRUE(r.Done()) << r.result.Cause(); });
    transfer.Copy(src.c_str(), (dir / "out/copy.img").c_str());
    transfer.Move(src.c_str(), moved.c_str());
    transfer.Flush();
    for (const std::string& path : {moved, dir / "out/copy.img"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StatOf(path).st_size, kSize);
        EXPECT_LT(allocated(path), 1 << 20) << "the holes were filled";
        EXPECT_TRUE(ReadFile(path) == want) << "the bytes differ";
    }
}

// A file another program took first (another run of the same rules, most often) is gone, at
// whatever step it went: never left, and the other run's work is never reported twice.
TEST_P(MoveTest, AFileAnotherRunTookIsGoneAtAnyStep) {
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    const std::string theirs = dir / "in/taken.pdf";
    struct Case {
        TransferStep step;
        FileOutcome outcome;  // this run's
    } cases[] = {
        // Across file systems the open file is copied all the same: once the copy is in place
        // the move is this run's, whoever took the original (it may have been deleted).
        {TransferStep::beforeRename, across ? FileOutcome::moved : FileOutcome::gone},
        // The other run found this run's copy the same as the original and took the original.
        {TransferStep::beforeDelete, FileOutcome::moved},
    };
    for (const Case& c : cases) {
        if (c.step == TransferStep::beforeDelete && !across) {
            continue;  // a rename deletes nothing
        }
        SCOPED_TRACE(static_cast<int>(c.step));
        WriteFile(src, "one");
        SetTransferHook([&](TransferStep step, const std::string&) {
            if (step == c.step) {
                ::rename(src.c_str(), theirs.c_str());
            }
        });
        const auto done = TransferAll({Record(src, dst, TargetChoice::keepExisting)});
        SetTransferHook(nullptr);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].outcome, c.outcome) << done[0].result.Cause();
        EXPECT_EQ(ReadFile(theirs), "one");
        EXPECT_EQ(Exists(dst), c.outcome == FileOutcome::moved);
        ::unlink(theirs.c_str());
        ::unlink(dst.c_str());
    }
}

// A file of the same bytes that took the target's name after this run began was put there by
// someone sorting the same folder at the same time: the original is theirs to take away, so
// exactly one of the two reports the move. One that stood there before is this run's already
// sorted file, kept in the trash.
TEST_P(MoveTest, ADuplicatePutThereDuringTheRunIsGoneAndTheOriginalStays) {
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "placed during the run" : "there before");
        WriteFile(src, "same");
        if (!during) {
            WriteFile(dst, "same");
        }
        std::vector<FileRecord> done;
        {
            CFileTransfer transfer([&](const FileRecord& r) { done.push_back(r); });
            if (during) {
                AfterNow();
                WriteFile(dst, "same");
            }
            transfer.Transfer(Record(src, dst, TargetChoice::alreadySorted));
            transfer.Flush();
        }
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].outcome, during ? FileOutcome::gone : FileOutcome::alreadySorted)
            << done[0].result.Cause();
        EXPECT_EQ(Exists(src), during);
        EXPECT_EQ(done[0].originalKeptAt.empty(), during);
        ::unlink(done[0].originalKeptAt.c_str());
        ::unlink(src.c_str());
        ::unlink(dst.c_str());
    }
}

// A move across file systems whose original cannot go once its copy is in place takes the
// copy back and puts back what the copy replaced: a file left is left as it was. Where the copy
// changed meanwhile, it is not the run's to take back, and the record says it stands.
TEST(LeftMeansLeftTest, AnOriginalThatCannotGoTakesItsCopyBack) {
    struct Case {
        const char* name;
        bool oldTarget;       // a file stood under the target's name
        bool copyChanged;     // the copy is edited before the original's delete
        bool readOnlySource;  // the source folder is a read-only mount: nothing is copied
    } cases[] = {
        {"free name", false, false, false},
        {"replaced target", true, false, false},
        {"copy edited meanwhile", false, true, false},
        {"read-only source folder", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        if (!dir.MountTmpfs("in", 1 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "out");
        const std::string dst = dir / "out/a.pdf";
        WriteFile(dir / "in/a.pdf", "new");
        std::string src = dir / "in/a.pdf";
        if (c.readOnlySource) {
            if (!dir.BindReadOnly(dir / "in", "ro")) {
                GTEST_SKIP() << "bind mounts are not allowed here";
            }
            src = dir / "ro/a.pdf";
        } else if (std::system(("chattr +i '" + src + "' 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "no immutable attribute here";
        }
        if (c.oldTarget) {
            WriteFile(dst, "old");
        }
        SetTransferHook([&](TransferStep step, const std::string&) {
            if (step == TransferStep::beforeDelete && c.copyChanged) {
                WriteFile(dst, "edited");
            }
        });
        const auto done = TransferAll({Record(src, dst, TargetChoice::replace)});
        SetTransferHook(nullptr);
        std::system(("chattr -i '" + (dir / "in/a.pdf") + "' 2>/dev/null").c_str());
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].outcome, FileOutcome::left);
        EXPECT_EQ(done[0].result.check, TransferCheck::sourceNotRemoved) << done[0].result.Cause();
        EXPECT_EQ(ReadFile(src), "new");
        EXPECT_EQ(done[0].bCopyStands, c.copyChanged);
        if (c.copyChanged) {
            EXPECT_EQ(ReadFile(dst), "edited");
        } else if (c.oldTarget) {
            EXPECT_EQ(ReadFile(dst), "old");
            EXPECT_EQ(done[0].replacedKeptAt, "") << "back from the trash";
        } else {
            EXPECT_FALSE(Exists(dst));
        }
        EXPECT_EQ(ListNames(dir / "out").size(), c.oldTarget || c.copyChanged ? 1u : 0u);
    }
}

// A writer opening the original through a second hard link (another name the lease of the
// file guards all the same): right before the original is taken out of its name, it keeps the
// file and the name is never left; right after, the lease is looked at again and the original
// goes back. Either way the writer's bytes are in the original, under its own name.
TEST(RemoveTest, AWriterThroughASecondLinkKeepsTheOriginal) {
    for (const TransferStep when : {TransferStep::beforeDelete, TransferStep::afterHide}) {
        SCOPED_TRACE(when == TransferStep::beforeDelete ? "before hiding" : "after hiding");
        TempFolder dir;
        if (!dir.MountTmpfs("in", 1 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "in/sub");
        MakeFolder(dir / "out");
        const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
        const std::string other = dir / "in/sub/another name.pdf";
        WriteFile(src, "page 1");
        ASSERT_EQ(::link(src.c_str(), other.c_str()), 0);
        const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, src.c_str(), past, 0);
        pid_t writer = -1;
        bool hidden = false;
        SetTransferHook([&](TransferStep step, const std::string&) {
            // The original out of its name (a copy taken back is hidden the same way later).
            hidden = hidden || (step == TransferStep::afterHide && !Exists(src));
            if (step == when && writer < 0) {
                writer = OpenForWritingInChild(other, ", page 2");
            }
        });
        const auto done = TransferAll({Record(src, dst, TargetChoice::keepExisting)});
        SetTransferHook(nullptr);
        int status = -1;
        ASSERT_GT(writer, 0);
        ::waitpid(writer, &status, 0);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].result.check, TransferCheck::inUse) << done[0].result.Cause();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFile(src), "page 1, page 2");
        EXPECT_FALSE(Exists(dst)) << "the copy was taken back";
        if (when == TransferStep::beforeDelete) {
            EXPECT_FALSE(hidden) << "a file in use never leaves its name";
        }
    }
}

namespace {

// An ext4 file system without a journal in an image file, mounted through a loop device: what
// its flush wrote is in the image, read as a plain file; what only sits in memory is not.
class LoopImage {
public:
    explicit LoopImage(TempFolder& dir) : m_image(dir / "disk.img"), m_mount(dir / "disk") {
        MakeFolder(m_mount);
        m_ok =
            std::system(("truncate -s 16M '" + m_image + "' && mkfs.ext4 -q -F -O ^has_journal '" +
                         m_image + "' >/dev/null 2>&1 && mount -o loop '" + m_image + "' '" +
                         m_mount + "' 2>/dev/null")
                            .c_str()) == 0;
    }
    ~LoopImage() {
        if (m_ok) {
            ::umount2(m_mount.c_str(), 0);
        }
    }
    bool ok() const { return m_ok; }
    const std::string& Mount() const { return m_mount; }
    // Whether `bytes` are on the image, as a power cut now would find it.
    bool Holds(const std::string& bytes) const {
        return ReadFile(m_image).find(bytes) != std::string::npos;
    }

private:
    std::string m_image, m_mount;
    bool m_ok = false;
};

}  // namespace

// An original goes only once its copy is on stable storage: at the step before its delete, the
// copy's bytes are on the target's disk already, not only in memory.
TEST(FlushTest, ACopyIsOnItsDiskBeforeItsOriginalGoes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a loop device needs root";
    }
    TempFolder dir;
    if (!dir.MountTmpfs("in", 4 << 20)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    LoopImage disk(dir);
    if (!disk.ok()) {
        GTEST_SKIP() << "no loop device or mkfs.ext4 here";
    }
    const std::string content = RandomBytes(256 << 10, 7);
    WriteFile(dir / "in/a.pdf", content);
    bool onDisk = false;
    int deletes = 0;
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::beforeDelete) {
            ++deletes;
            onDisk = disk.Holds(content);
        }
    });
    const auto done = TransferAll(
        {Record(dir / "in/a.pdf", disk.Mount() + "/a.pdf", TargetChoice::keepExisting)});
    SetTransferHook(nullptr);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, FileOutcome::moved) << done[0].result.Cause();
    EXPECT_EQ(deletes, 1);
    EXPECT_TRUE(onDisk) << "the original went while its copy was only in memory";
    EXPECT_EQ(ReadFile(disk.Mount() + "/a.pdf"), content);
}

// Two runs moving the same file across file systems with replace: the other run put its copy
// under the name (this move replaced it) and took the original away. The file is the other
// run's: this move takes its own copy back, puts the other run's in its place again and says
// the file is gone, so that each run's record tells what it did and no copy is in the trash.
TEST_P(MoveTest, ReplacingAnotherRunsCopyOfTheSameFileLeavesTheFileToThatRun) {
    if (!across) {
        GTEST_SKIP() << "one rename cannot race this way";
    }
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    WriteFile(src, "the new bytes");
    WriteFile(dst, "the old version");
    MakeFolder(dir / "other-trash");
    ino_t othersCopy = 0;
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::beforeTargetCheck && othersCopy == 0) {
            // The other run keeps the old version and puts its copy there.
            ::rename(dst.c_str(), (dir / "other-trash/a.pdf").c_str());
            WriteFile(dst, "the new bytes");
            struct stat st {};
            ::stat(dst.c_str(), &st);
            othersCopy = st.st_ino;
        } else if (step == TransferStep::beforeDelete) {
            ::unlink(src.c_str());  // and takes the original away
        }
    });
    std::vector<FileRecord> done;
    {
        CFileTransfer transfer([&](const FileRecord& r) { done.push_back(r); });
        // The other run's copy comes later than this run's start, by more than a clock tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        transfer.Transfer(Record(src, dst, TargetChoice::replace));
        transfer.Flush();
    }
    SetTransferHook(nullptr);
    ASSERT_EQ(done.size(), 1u);
    ASSERT_NE(othersCopy, 0u) << "the target was not checked again";
    EXPECT_EQ(done[0].outcome, FileOutcome::gone) << done[0].result.Cause();
    EXPECT_FALSE(done[0].bCopyStands);
    EXPECT_EQ(done[0].replacedKeptAt, "");
    struct stat st {};
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, othersCopy);
    EXPECT_EQ(ReadFile(dir / "other-trash/a.pdf"), "the old version");
}

// Two runs sorting the same folder into another file system, where another file holds the
// name: both choose the same next name, and the other run takes it first. The name is chosen
// again (there the same bytes stand now: the file is that run's), not given up as taken.
TEST_P(MoveTest, ANameTakenAgainWhileResolvingIsChosenAgain) {
    if (!across) {
        GTEST_SKIP() << "a rename takes the name in the step that finds it taken";
    }
    const std::string src = dir / "in/a.pdf", dst = dir / "out/a.pdf";
    const std::string next = dir / "out/a (1).pdf";
    WriteFile(src, "the new bytes");
    WriteFile(dst, "another file");
    int resolved = 0;
    std::vector<FileRecord> done;
    {
        CFileTransfer transfer([&](const FileRecord& r) { done.push_back(r); });
        // The other run's copy comes later than this run's start, by more than a clock tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        transfer.SetResolver([&](FileRecord& r) {
            // As the tool's rename policy: the next free name, then the same bytes found there.
            r.choice = ++resolved == 1 ? TargetChoice::keepExisting : TargetChoice::alreadySorted;
            r.target = next;
            return true;
        });
        SetTransferHook([&](TransferStep step, const std::string&) {
            if (step == TransferStep::afterCopy && resolved == 1 && !Exists(next)) {
                WriteFile(next, "the new bytes");  // the other run's copy
            }
        });
        transfer.Transfer(Record(src, dst, TargetChoice::keepExisting));
        transfer.Flush();
        SetTransferHook(nullptr);
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(resolved, 2);
    EXPECT_EQ(done[0].outcome, FileOutcome::gone) << done[0].result.Cause();
    EXPECT_EQ(ReadFile(dst), "another file");
    EXPECT_EQ(ReadFile(next), "the new bytes");
}
