// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "TempFolder.h"
#include "kit/files/DirectoryListing.h"
#include "kit/files/FilePath.h"
#include "kit/files/NoReplaceRename.h"
#include "kit/files/TemporaryNames.h"

namespace {

struct NameCase {
    const char* name;
    bool temporary;
};

}  // namespace

// The watch ignores what this rule calls temporary, so a user's file must never match it.
TEST(TemporaryNamesTest, OnlyTheProgramsOwnShapeCounts) {
    const NameCase cases[] = {
        {".dorvalex-k3x9q0ab.tmp", true},   {".dorvalex-00000000.tmp", true},
        {".notes-k3x9q0ab.tmp", false},      // a user's dot-file of the same shape
        {".CONFIG.TQ.k3x9q0ab.tmp", false},  // the shape an older save used
        {".dorvalex-K3X9Q0AB.tmp", false},   // upper case is never made
        {".dorvalex-k3x9q0a.tmp", false},    // seven
        {".dorvalex-k3x9q0abc.tmp", false},  // nine
        {"dorvalex-k3x9q0ab.tmp", false},    // no dot first
        {".dorvalex-k3x9q0ab.tm", false},   {"", false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
    }
}

TEST(TemporaryNamesTest, NewNamesFollowTheRuleInTheirFolder) {
    for (const std::string folder : {"/some/folder", "/some/folder/", "."}) {
        const std::string path = TemporaryNameIn(folder);
        const std::size_t slash = path.rfind('/');
        ASSERT_NE(slash, std::string::npos) << path;
        EXPECT_EQ(path.substr(0, slash), folder.ends_with('/') ? folder.substr(0, slash) : folder);
        EXPECT_TRUE(IsTemporaryName(path.substr(slash + 1))) << path;
    }
    EXPECT_NE(TemporaryNameIn("."), TemporaryNameIn("."));
}

TEST(TemporaryNamesTest, ATemporaryFileIsCreatedExclusivelyInItsFolder) {
    TempFolder dir;
    std::string path;
    const FileDescriptor fd = CreateTemporaryFile(dir.path(), 0600, path);
    ASSERT_TRUE(fd);
    EXPECT_EQ(path.rfind(dir.path() + "/.dorvalex-", 0), 0u) << path;
    EXPECT_TRUE(Exists(path));
}

TEST(FilePathTest, FolderAndNameAreKnownWithoutSearchingAgain) {
    struct Case {
        FilePath path;
        const char* folder;
        const char* name;
    } cases[] = {
        {FilePath("/in/a.pdf"), "/in", "a.pdf"},
        {FilePath("/a.pdf"), "/", "a.pdf"},
        {FilePath("a.pdf"), ".", "a.pdf"},
        {FilePath("D//a.pdf"), "D/", "a.pdf"},
        {FilePath::InFolder("/in/", "a.b/c"), "/in", "a.b/c"},  // the name as the maker says
        {FilePath::WithNameAt("/in/x y.pdf", 4), "/in", "x y.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.str());
        EXPECT_EQ(c.path.Folder(), c.folder);
        EXPECT_EQ(c.path.Name(), c.name);
    }
}

namespace {

// Sets or clears the append-only attribute of a folder (names may come, none may go); false
// where the file system has none.
bool SetAppendOnly(const std::string& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// The fallbacks a test forces, lifted when it ends whatever way.
struct Refusing {
    Refusing(bool noReplace, bool links) {
        if (noReplace) {
            ForceNoReplaceUnsupported([] {});
        }
        ForceLinksUnsupported(links);
    }
    ~Refusing() {
        ForceNoReplaceUnsupported(nullptr);
        ForceLinksUnsupported(false);
    }
};

}  // namespace

// Each way of taking a name without replacing: a free name is taken and the old one goes; a
// taken one stays as it is and the file stays where it was.
TEST(NoReplaceRenameTest, EachWayTakesOnlyAFreeName) {
    struct Case {
        const char* name;
        bool noReplace, noLinks;
        NoReplaceWay way;
    } cases[] = {
        {"RENAME_NOREPLACE", false, false, NoReplaceWay::rename},
        {"a link where the flag is refused", true, false, NoReplaceWay::link},
        {"a look where links are refused too", true, true, NoReplaceWay::checkedRename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        MakeFolder(dir / "in");
        MakeFolder(dir / "out");
        WriteFile(dir / "in/a.pdf", "a");
        WriteFile(dir / "in/b.pdf", "b");
        WriteFile(dir / "out/b.pdf", "taken");
        const Refusing refusing(c.noReplace, c.noLinks);
        NoReplaceWay way{};
        EXPECT_EQ(RenameWithoutReplacing(AT_FDCWD, (dir / "in/a.pdf").c_str(), AT_FDCWD,
                                         (dir / "out/a.pdf").c_str(), &way),
                  0);
        EXPECT_EQ(way, c.way);
        EXPECT_EQ(RenameWithoutReplacing(AT_FDCWD, (dir / "in/b.pdf").c_str(), AT_FDCWD,
                                         (dir / "out/b.pdf").c_str()),
                  EEXIST);
        EXPECT_EQ(ListNames(dir / "in"), std::vector<std::string>{"b.pdf"});
        EXPECT_EQ(ListNames(dir / "out"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
        EXPECT_EQ(ReadFile(dir / "out/a.pdf"), "a");
        EXPECT_EQ(ReadFile(dir / "out/b.pdf"), "taken");
    }
}

// A link took the new name but the old one cannot go (an append-only folder): the link is
// taken back, so the file never stays under both names.
TEST(NoReplaceRenameTest, AnOldNameThatCannotGoTakesTheNewOneBack) {
    TempFolder dir;
    MakeFolder(dir / "in");
    MakeFolder(dir / "out");
    WriteFile(dir / "in/a.pdf", "a");
    if (!SetAppendOnly(dir / "in", true)) {
        GTEST_SKIP() << "no append-only folders here";
    }
    const Refusing refusing(true, false);
    const int err = RenameWithoutReplacing(AT_FDCWD, (dir / "in/a.pdf").c_str(), AT_FDCWD,
                                           (dir / "out/a.pdf").c_str());
    SetAppendOnly(dir / "in", false);
    EXPECT_EQ(err, EPERM);
    EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "a");
    EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{});
}

// A listing asks its stop between reads: a folder that others fill as fast as it is read would
// otherwise hold it for as long as they go on.
TEST(DirectoryListingTest, AStopEndsAListingBetweenReads) {
    TempFolder dir;
    for (int i = 0; i < 5000; ++i) {  // more than one read takes
        WriteFile(dir / ("file-with-a-long-name-" + std::to_string(i)), "");
    }
    DirectoryListing whole;
    ASSERT_TRUE(whole.Open(dir.path(), [] { return false; }));
    EXPECT_EQ(whole.size(), 5000u);
    int asked = 0;
    DirectoryListing cut;
    EXPECT_FALSE(cut.Open(dir.path(), [&] { return ++asked > 1; }));
    EXPECT_EQ(asked, 2);
}
