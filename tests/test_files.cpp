// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "kit/files/FilePath.h"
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
