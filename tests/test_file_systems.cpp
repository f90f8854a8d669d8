// SPDX-License-Identifier: GPL-3.0-or-later
// Moves and copies on the file systems a user's folders live on besides the local disk: a FUSE
// folder (bindfs, which refuses RENAME_NOREPLACE and whose files are also written through the
// folder beneath it, as a share is written by other machines) and FAT and exFAT over FUSE
// (no links, no modes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include "RecordingHost.h"
#include "TempFolder.h"
#include "kit/files/TemporaryNames.h"
#include "kit/transfer/FileTransfer.h"
#include "kit/transfer/TransferSteps.h"

namespace {

using Names = std::vector<std::string>;

// The settle time a test sets, restored when it ends whatever way; the hook likewise.
struct SettleFor {
    explicit SettleFor(int seconds) { ForceSettleSeconds(seconds); }
    ~SettleFor() {
        ForceSettleSeconds(-1);
        SetTransferHook(nullptr);
    }
};

void Append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Every file's outcome of one object's transfers, flushed.
struct Transfers {
    std::vector<FileRecord> records;
    void Move(const std::string& source, const std::string& target, bool bReplace = false) {
        CFileTransfer transfer([&](const FileRecord& r) { records.push_back(r); });
        transfer.Move(source.c_str(), target.c_str(), bReplace);
        transfer.Flush();
    }
    void Copy(const std::string& source, const std::string& target) {
        CFileTransfer transfer([&](const FileRecord& r) { records.push_back(r); });
        transfer.Copy(source.c_str(), target.c_str(), false);
        transfer.Flush();
    }
    const FileRecord& Last() const { return records.back(); }
};

// The names in `folder` that are the program's own temporaries: none may stay behind.
Names Temporaries(const std::string& folder) {
    Names found;
    for (const std::string& name : ListNames(folder)) {
        if (IsTemporaryName(name)) {
            found.push_back(name);
        }
    }
    return found;
}

class BindfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(dir / "lower");
        MakeFolder(dir / "lower/in");
        MakeFolder(dir / "lower/out");
        if (const std::string why = dir.MountBindfs(dir / "lower", dir / "share"); !why.empty()) {
            GTEST_SKIP() << why;
        }
        if (!dir.MountTmpfs("local", 16 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
    }
    TempFolder dir;
};

}  // namespace

// bindfs refuses RENAME_NOREPLACE (EINVAL), as NFS, sshfs and most FUSE file systems do. A
// move takes its name there by a link instead, and the original of a move to another file
// system is hidden and deleted the same way: every file ends in one place, whole, with no
// temporary left, and a taken name is never replaced.
TEST_F(BindfsTest, WithoutANoReplaceRenameEveryFileEndsInOnePlace) {
    const SettleFor settle(0);  // the test's own files were written just now
    struct Case {
        const char* name;
        std::string source, target;
        std::string lowerSource, lowerTarget;  // where a look beneath the share finds them
    } cases[] = {
        {"within the share", dir / "share/in/a.pdf", dir / "share/out/a.pdf",
         dir / "lower/in/a.pdf", dir / "lower/out/a.pdf"},
        {"out of the share", dir / "share/in/b.pdf", dir / "local/b.pdf", dir / "lower/in/b.pdf",
         dir / "local/b.pdf"},
        {"into the share", dir / "local/c.pdf", dir / "share/out/c.pdf", dir / "local/c.pdf",
         dir / "lower/out/c.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.lowerSource, std::string("content of ") + c.name);
        Transfers t;
        t.Move(c.source, c.target);
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.Last().outcome, FileOutcome::moved) << t.Last().result.Cause();
        EXPECT_FALSE(Exists(c.lowerSource)) << "the original stayed: the file is in two places";
        EXPECT_EQ(ReadFile(c.lowerTarget), std::string("content of ") + c.name);

        // A name taken is kept, and the file stays where it was.
        WriteFile(c.lowerSource, "another file");
        Transfers again;
        again.Move(c.source, c.target);
        EXPECT_EQ(again.Last().result.nErrno, EEXIST) << again.Last().result.Cause();
        EXPECT_EQ(ReadFile(c.lowerTarget), std::string("content of ") + c.name);
        EXPECT_EQ(ReadFile(c.lowerSource), "another file");
        ::unlink(c.lowerSource.c_str());
    }
    EXPECT_EQ(Temporaries(dir / "lower/in"), Names{});
    EXPECT_EQ(Temporaries(dir / "lower/out"), Names{});
    EXPECT_EQ(Temporaries(dir / "local"), Names{});
}

// An original whose new version came while it was hidden for its delete goes back to its name,
// through the same fallback: the new version is never the one deleted.
TEST_F(BindfsTest, AnOriginalChangedWhileHiddenGoesBackToItsName) {
    const SettleFor settle(0);
    WriteFile(dir / "lower/in/a.pdf", "old");
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::afterHide) {
            for (const std::string& name : Temporaries(dir / "lower/in")) {
                Append(dir / ("lower/in/" + name), " and new");
            }
        }
    });
    Transfers t;
    t.Move(dir / "share/in/a.pdf", dir / "local/a.pdf");
    EXPECT_EQ(t.Last().result.check, TransferCheck::sourceChanged) << t.Last().result.Cause();
    EXPECT_EQ(ReadFile(dir / "lower/in/a.pdf"), "old and new");
    // Left means left: the copy of the old version is taken back.
    EXPECT_FALSE(Exists(dir / "local/a.pdf"));
    EXPECT_FALSE(t.Last().bCopyStands);
    EXPECT_EQ(Temporaries(dir / "lower/in"), Names{});
}

// A writer through the folder beneath the share (as another machine writes to a share) breaks
// no lease taken through the share: a file that changed within the settle time stays, and a
// copy that the writer changed under is never named, so no partial copy stands under the
// file's name.
TEST_F(BindfsTest, AFileWrittenThroughTheFolderBeneathStaysAndLeavesNoPartialCopy) {
    struct Case {
        const char* name;
        std::string target;
        TransferStep writesAt;
        int settleSeconds;  // 0: the check before the move passes, the writer comes later
    } cases[] = {
        {"rename, written just before", dir / "share/out/log.pdf", TransferStep::beforeInUseCheck,
         -1},
        {"copy across, written just before", dir / "local/log.pdf", TransferStep::beforeInUseCheck,
         -1},
        {"copy across, written during the copy", dir / "local/log.pdf", TransferStep::afterCopy, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettleFor settle(c.settleSeconds);
        const std::string lower = dir / "lower/in/log.pdf";
        WriteFile(lower, "line 1\n");
        SetTransferHook([&](TransferStep step, const std::string&) {
            if (step == c.writesAt) {
                Append(lower, "line 2\n");
            }
        });
        Transfers t;
        t.Move(dir / "share/in/log.pdf", c.target);
        SetTransferHook(nullptr);
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.Last().result.check, TransferCheck::inUse) << t.Last().result.Cause();
        EXPECT_EQ(ReadFile(lower), "line 1\nline 2\n");
        EXPECT_FALSE(Exists(c.target)) << "a partial copy under the file's name";
        EXPECT_EQ(Temporaries(dir / "local"), Names{});
        EXPECT_EQ(Temporaries(dir / "lower/out"), Names{});
    }
}

namespace {

// FAT and exFAT over FUSE: no links, no RENAME_NOREPLACE, no permission bits (FAT refuses
// chmod, exFAT ignores it).
class FatTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const bool exfat = std::string(GetParam()) == "exFAT";
        const std::string why =
            exfat ? dir.MountExfat(dir / "stick", 32 << 20) : dir.MountFat(dir / "stick", 32 << 20);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        if (!dir.MountTmpfs("local", 16 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(dir / "stick/in");
        MakeFolder(dir / "stick/out");
    }
    TempFolder dir;
};

INSTANTIATE_TEST_SUITE_P(Sticks, FatTest, ::testing::Values("FAT", "exFAT"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// Every file moves into, within and out of the stick, whole and in one place; a taken name
// stays as it is; no temporary is left. Nothing fails for the mode the stick cannot keep.
TEST_P(FatTest, FilesMoveIntoWithinAndOutOfTheStick) {
    const SettleFor settle(0);
    struct Case {
        const char* name;
        std::string source, target;
    } cases[] = {
        {"into", dir / "local/a.pdf", dir / "stick/in/a.pdf"},
        {"within", dir / "stick/in/a.pdf", dir / "stick/out/a.pdf"},
        {"out of", dir / "stick/out/a.pdf", dir / "local/b.pdf"},
    };
    WriteFile(dir / "local/a.pdf", "a document");
    ::chmod((dir / "local/a.pdf").c_str(), 0640);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfers t;
        t.Move(c.source, c.target);
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.Last().outcome, FileOutcome::moved) << t.Last().result.Cause();
        EXPECT_FALSE(Exists(c.source));
        EXPECT_EQ(ReadFile(c.target), "a document");
    }
    WriteFile(dir / "local/c.pdf", "another");
    WriteFile(dir / "stick/out/c.pdf", "taken");
    Transfers taken;
    taken.Move(dir / "local/c.pdf", dir / "stick/out/c.pdf");
    EXPECT_EQ(taken.Last().result.nErrno, EEXIST) << taken.Last().result.Cause();
    EXPECT_EQ(ReadFile(dir / "stick/out/c.pdf"), "taken");
    EXPECT_EQ(ReadFile(dir / "local/c.pdf"), "another");
    for (const char* folder : {"stick/in", "stick/out", "local"}) {
        EXPECT_EQ(Temporaries(dir / folder), Names{}) << folder;
    }
}

// A sort run into the stick moves every file, copies as well, and counts those that went
// without their permission bits, for the host to say once.
TEST_P(FatTest, ARunIntoTheStickCountsTheFilesThatLostTheirMode) {
    const SettleFor settle(0);
    MakeFolder(dir / "local/in");
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        WriteFile(dir / ("local/in/" + std::string(name)), name);
        ::chmod((dir / ("local/in/" + std::string(name))).c_str(), 0600);
    }
    RecordingHost host;
    host.m_bAutoMode = TRUE;
    host.controls.source = dir / "local/in";
    host.AddRule("PDF", dir / "stick/out");
    host.OnBnClickedExecute();
    EXPECT_EQ(host.m_runResult.nTransferred, 3u);
    EXPECT_EQ(host.m_runResult.nLeft, 0u);
    EXPECT_EQ(ListNames(dir / "stick/out"), (Names{"a.pdf", "b.pdf", "c.pdf"}));
    EXPECT_EQ(ListNames(dir / "local/in"), Names{});
    EXPECT_EQ(ReadFile(dir / "stick/out/b.pdf"), "b.pdf");
    // Where the stick refuses the bits (fusefat does), each such file is counted; where it takes
    // the call and keeps nothing (exfat-fuse), nothing can tell.
    WriteFile(dir / "stick/probe", "x");
    const bool refused = ::chmod((dir / "stick/probe").c_str(), 0600) != 0;
    EXPECT_EQ(host.m_runResult.nModeUnkept, refused ? 3u : 0u);
    if (refused) {
        EXPECT_EQ(host.m_runResult.strModeUnkeptFolder, dir / "stick/out");
    }
}
