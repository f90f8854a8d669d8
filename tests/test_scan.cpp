// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "TempFolder.h"
#include "core/FileInfoArray.h"

namespace {

// Checks how a folder scan fills an array of file records: which names a mask takes, what each
// record holds, and where it lands among the records already there. Files are made in a temporary
// folder and scanned, and the resulting order is read back as names or paths. Sorted insertion is
// tested alone on made-up records and then serves as the yardstick for the scan, which must give
// the same order as inserting its finds one by one. Scans add to the array and do not clear it, so
// most tests start with a fresh one.
std::vector<std::string> Names(const CFileInfoArray& array) {
    std::vector<std::string> names;
    for (CFileInfoArray::Index i = 0; i < array.GetSize(); ++i) {
        names.push_back(array[i].GetFileName().str());
    }
    return names;
}

// Makes a record without a file on disk. Path and size are what the tested sort kinds compare; the
// other fields keep their defaults.
CFileInfo Record(const std::string& path, std::uint64_t size) {
    CFileInfo r;
    r.m_strPath = path;
    r.m_ullSize = size;
    return r;
}

// Sets the access and the modification time to the same whole second. A creation time cannot be
// set this way.
void SetTimes(const std::string& path, std::int64_t seconds) {
    const struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

}  // namespace

TEST(ScanFolderTest, TakesFilesWhoseOwnExtensionIsTheMaskInPathOrder) {
    TempFolder dir;
    for (const char* name : {"b.pdf", "A.PDF", "c.Pdf", "Z.PDF", "a.pdf", "notes.txt",
                             "letter.docx", "report.final.pdf", "noext", "x.pdf.bak", "a\\b.pdf"}) {
        WriteFile(dir / name, "x");
    }
    // A folder whose name fits the mask: with folders and recursion both off, neither it nor the
    // file inside may be counted.
    MakeFolder(dir / "old.pdf");
    WriteFile(dir / "old.pdf/inner.pdf", "x");
    // The scan gets its folder with the separator at the end, and the record's path is this text
    // followed by the name.
    const std::string folder = dir.path() + "/";

    CFileInfoArray pdf;
    // Seven of the eleven files fit. In "report.final.pdf" and "x.pdf.bak" the last dot decides,
    // and the backslash in "a\b.pdf" is an ordinary character of a Linux name, not a separator.
    EXPECT_EQ(pdf.ScanFolder(folder, "*.PDF", FALSE, SORT_PATH_ASCENDING, FALSE), 7);
    // Byte order: capitals before small letters, so Z.PDF comes before a.pdf.
    EXPECT_EQ(Names(pdf), (std::vector<std::string>{"A.PDF", "Z.PDF", "a.pdf", "a\\b.pdf", "b.pdf",
                                                    "c.Pdf", "report.final.pdf"}));
    EXPECT_EQ(pdf[0].m_strPath.str(), folder + "A.PDF");

    struct Case {
        const char* mask;
        std::vector<std::string> names;
    } cases[] = {
        {"*.DOC", {}},  // letter.docx is not a DOC
        {"*.DOCX", {"letter.docx"}},
        {"*", {"noext"}},  // only a name without a dot has the key "*"
        {"*.pdf", {}},     // a lower-case mask takes nothing
        {"*.", {}},
        {"*.BAK", {"x.pdf.bak"}},
    };
    // Case is levelled on the file's side only: "c.Pdf" is found by "*.PDF", but the mask is
    // compared as given, so callers must pass it in capitals.
    for (const Case& c : cases) {
        CFileInfoArray array;
        array.ScanFolder(folder, c.mask, FALSE, SORT_PATH_ASCENDING, FALSE);
        EXPECT_EQ(Names(array), c.names) << c.mask;
    }
}

TEST(ScanFolderTest, NonAsciiExtensionsMatchWithoutRegardToCase) {
    TempFolder dir;
    WriteFile(dir / "r\xc3\xa9sum\xc3\xa9.caf\xc3\xa9", "x");  // .café
    WriteFile(dir / "\xd0\xbf\xd0\xb8\xd1\x81\xd1\x8c\xd0\xbc\xd0\xbe.\xd0\xb4\xd0\xbe\xd0\xba",
              "x");  // письмо.док
    CFileInfoArray cafe, dok;
    // The small é is the bytes C3 A9 and the capital C3 89. Raising ASCII letters alone would
    // leave the two different, so the case change has to work on whole UTF-8 characters.
    EXPECT_EQ(cafe.ScanFolder(dir.path() + "/", "*.CAF\xc3\x89", FALSE, 4, FALSE), 1);
    EXPECT_EQ(dok.ScanFolder(dir.path() + "/", "*.\xd0\x94\xd0\x9e\xd0\x9a", FALSE, 4, FALSE), 1);
}

TEST(ScanFolderTest, SymbolicLinksCountAsWhatTheyPointTo) {
    TempFolder dir;
    MakeFolder(dir / "realdir.pdf");
    WriteFile(dir / "real.txt", "abc");
    ::symlink("realdir.pdf", (dir / "linkdir.pdf").c_str());
    ::symlink("real.txt", (dir / "link.pdf").c_str());
    CFileInfoArray array;
    // The link's own name is matched against the mask, but its target decides whether it is a
    // file: "linkdir.pdf" leads to a folder and is passed over, while "link.pdf" is taken although
    // its target is a .txt.
    array.ScanFolder(dir.path() + "/", "*.PDF", FALSE, SORT_PATH_ASCENDING, FALSE);
    EXPECT_EQ(Names(array), std::vector<std::string>{"link.pdf"});
    // The size of "abc", read through the link. The link itself would report 8, the length of
    // "real.txt".
    EXPECT_EQ(array[0].m_ullSize, 3u);
}

TEST(ScanFolderTest, MissingFolderAndRepeatedScans) {
    TempFolder dir;
    CFileInfoArray array;
    // A missing folder gives the same 0 as an empty one; the return value does not tell them
    // apart.
    EXPECT_EQ(array.ScanFolder(dir / "missing/", "*.PDF", FALSE, 4, FALSE), 0);
    EXPECT_EQ(array.ScanFolder(dir.path() + "/", "*.PDF", FALSE, 4, FALSE), 0);
    WriteFile(dir / "a.pdf", "x");
    WriteFile(dir / "b.pdf", "x");
    // The second scan adds the same files again beside the first ones, with no check for
    // duplicates. Whoever wants a fresh list must empty the array first.
    array.ScanFolder(dir.path() + "/", "*.PDF", FALSE, 4, FALSE);
    array.ScanFolder(dir.path() + "/", "*.PDF", FALSE, 4, FALSE);
    EXPECT_EQ(Names(array), (std::vector<std::string>{"a.pdf", "a.pdf", "b.pdf", "b.pdf"}));
}

TEST(ScanFolderTest, RecordFieldsAndUnrepresentableTimes) {
    TempFolder dir;
    WriteFile(dir / "new.pdf", std::string(1234, 'x'));
    WriteFile(dir / "old.pdf", "x");
    SetTimes(dir / "new.pdf", 1700000000);
    SetTimes(dir / "old.pdf", -631152000);  // 1950
    CFileInfoArray array;
    ASSERT_EQ(array.ScanFolder(dir.path() + "/", "*.PDF", FALSE, 4, FALSE), 2);
    // The order has to be settled first, since the checks below tell the two files apart by index.
    EXPECT_EQ(Names(array), (std::vector<std::string>{"new.pdf", "old.pdf"}));
    EXPECT_EQ(array[0].m_timeLastWrite.GetTime(), 1700000000);  // the true instant, UTC
    EXPECT_EQ(array[0].m_timeLastAccess.GetTime(), 1700000000);
    // The creation time is whatever the file system reports for the new file, so it can only be
    // checked for being set.
    EXPECT_GT(array[0].m_timeCreation.GetTime(), 0);
    EXPECT_EQ(array[0].m_ullSize, 1234u);
    EXPECT_FALSE(array[0].IsFolder());
    // A time outside the accepted range becomes 0 and is not passed on as a negative number; the
    // file itself is still listed.
    EXPECT_EQ(array[1].m_timeLastWrite.GetTime(), 0);
    EXPECT_EQ(array[1].m_timeLastAccess.GetTime(), 0);
    // Most file systems cannot store a time after 3000; the conversion itself is checked.
    EXPECT_EQ(RecordTime(32535215999).GetTime(), 32535215999);
    // The upper limit is exact: 32535215999 is kept and one second more becomes 0.
    EXPECT_EQ(RecordTime(32535216000).GetTime(), 0);
    EXPECT_EQ(RecordTime(-1).GetTime(), 0);
}

TEST(InsertSortedTest, KindsOrderAndTiesPutTheLastInsertedFirst) {
    struct Case {
        int kind;
        std::vector<std::pair<std::string, std::uint64_t>> in;
        std::vector<std::string> out;
    } cases[] = {
        {SORT_SIZE_ASCENDING,
         {{"first10", 10}, {"five", 5}, {"second10", 10}},
         {"five", "second10", "first10"}},
        {SORT_SIZE_DESCENDING,
         {{"first10", 10}, {"five", 5}, {"second10", 10}},
         {"second10", "first10", "five"}},
        {SORT_PATH_ASCENDING, {{"b", 1}, {"B", 2}, {"a", 3}, {"b", 4}}, {"B", "a", "b", "b"}},
        {SORT_PATH_DESCENDING, {{"b", 1}, {"B", 2}, {"a", 3}}, {"b", "a", "B"}},
        {6, {{"c", 1}, {"a", 2}, {"b", 3}}, {"c", "a", "b"}},
        {0, {{"c", 1}, {"a", 2}}, {"c", "a"}},
        {-1, {{"c", 1}, {"a", 2}}, {"c", "a"}},
    };
    // A new record goes before the first one that does not sort before it. By ascending size,
    // "five" goes ahead of "first10", and "second10" then stops at "first10" and lands between
    // them. The kinds 6, 0 and -1 are no sort orders, so their records are appended.
    for (const Case& c : cases) {
        CFileInfoArray array;
        for (const auto& [name, size] : c.in) {
            array.InsertSorted(Record(name, size), c.kind);
        }
        std::vector<std::string> got;
        for (CFileInfoArray::Index i = 0; i < array.GetSize(); ++i) {
            got.push_back(array[i].m_strPath.str());
        }
        EXPECT_EQ(got, c.out) << "kind " << c.kind;
    }
    // Which tie came last is visible through the sizes.
    CFileInfoArray paths;
    paths.InsertSorted(Record("x", 1), 4);
    // The return value is the index where the record landed: 0, ahead of its equal.
    EXPECT_EQ(paths.InsertSorted(Record("x", 2), 4), 0);
    EXPECT_EQ(paths[0].m_ullSize, 2u);
}

TEST(ScanFolderTest, ScanOrderEqualsOneByOneInsertion) {
    TempFolder dir;
    // Sizes repeat, so ties decide much of the order.
    for (int i = 0; i < 300; ++i) {
        // 7919 and 300 share no factor, so the 300 names are all different but are created out of
        // order: i = 1 makes f119.pdf. The sizes run from 0 to 4, with 60 files of each.
        WriteFile(dir / ("f" + std::to_string((i * 7919) % 300) + ".pdf"),
                  std::string(static_cast<std::size_t>(i % 5), 'x'));
    }
    for (int kind : {2, 3, 4, 5, 0}) {
        CFileInfoArray scanned;
        // This record has the path of a scanned file but not its size: the real f150.pdf comes
        // from i = 150 and has 150 % 5 = 0 bytes. The pair is a tie by path, and the size shows
        // which of the two came first.
        scanned.InsertSorted(Record(dir / "f150.pdf", 2), kind);  // something already there
        scanned.ScanFolder(dir.path() + "/", "*.PDF", FALSE, kind, FALSE);
        // The same records inserted one by one, in the order the folder lists them.
        CFileInfoArray listed, oneByOne;
        // Kind 0 keeps the order in which the scan meets the files. The comparison relies on an
        // unchanged folder being listed the same way each time.
        listed.ScanFolder(dir.path() + "/", "*.PDF", FALSE, 0, FALSE);
        oneByOne.InsertSorted(Record(dir / "f150.pdf", 2), kind);
        for (CFileInfoArray::Index i = 0; i < listed.GetSize(); ++i) {
            oneByOne.InsertSorted(listed[i], kind);
        }
        ASSERT_EQ(scanned.GetSize(), oneByOne.GetSize());
        for (CFileInfoArray::Index i = 0; i < scanned.GetSize(); ++i) {
            ASSERT_EQ(scanned[i].m_strPath.str(), oneByOne[i].m_strPath.str())
                << "kind " << kind << " index " << i;
            // Paths alone would not reveal the two f150.pdf records standing in the wrong order.
            ASSERT_EQ(scanned[i].m_ullSize, oneByOne[i].m_ullSize);
        }
    }
}

TEST(ScanFolderTest, ScanIntoAnUnorderedArrayInsertsOneByOne) {
    TempFolder dir;
    WriteFile(dir / "b.pdf", "x");
    CFileInfoArray array;
    // Kind 0 appends, so the array really holds z before a. A scan may merge its finds into an
    // array only if that array is already in order; here it must fall back to single insertions.
    array.InsertSorted(Record("z", 0), 0);
    array.InsertSorted(Record("a", 0), 0);  // z, a: not in path order
    array.ScanFolder(dir.path() + "/", "*.PDF", FALSE, 4, FALSE);
    // b.pdf goes before the first record not before it: z.
    EXPECT_EQ(array[0].m_strPath.str(), dir / "b.pdf");
}

TEST(ScanFolderTest, RecurseWithFoldersPutsEachFolderBeforeItsContents) {
    TempFolder dir;
    MakeFolder(dir / "sub");
    MakeFolder(dir / "sub/deeper");
    WriteFile(dir / "top.pdf", "x");
    WriteFile(dir / "sub/mid.pdf", "x");
    WriteFile(dir / "sub/deeper/low.pdf", "x");
    WriteFile(dir / "sub/deeper/other.txt", "x");
    CFileInfoArray array;
    std::int32_t counter = 0;
    // With kind 0 nothing is sorted afterwards, so the result shows the order of the walk itself.
    // The two folders and three PDF files make 5; other.txt is not counted.
    const int added = array.ScanFolder(dir.path() + "/", "*.PDF", TRUE, 0, TRUE, nullptr, &counter);
    std::vector<std::string> got;
    for (CFileInfoArray::Index i = 0; i < array.GetSize(); ++i) {
        got.push_back(array[i].m_strPath.str().substr(dir.path().size() + 1));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"sub", "sub/deeper", "sub/deeper/low.pdf",
                                             "sub/mid.pdf", "top.pdf"}));
    EXPECT_TRUE(array[0].IsFolder());
    EXPECT_EQ(added, 5);
    // The counter the caller passes in ends at the same total as the return value, folders
    // included.
    EXPECT_EQ(counter, added);
}

TEST(ScanFolderTest, AnAbortFlagSetFromTheStartAddsNothing) {
    TempFolder dir;
    WriteFile(dir / "a.pdf", "x");
    MakeFolder(dir / "sub");
    WriteFile(dir / "sub/b.pdf", "x");
    const std::int32_t abort = 1;
    // The flag serves both for recursion and for listing folders, so the second round is the one
    // that could add "sub".
    for (int recurse : {0, 1}) {
        CFileInfoArray array;
        const int added = array.ScanFolder(dir.path() + "/", "*.PDF", recurse, 4, recurse, &abort);
        EXPECT_LE(added, 1) << recurse;  // at most the first folder met
        // Even a scan that was broken off must report exactly what it put into the array.
        EXPECT_EQ(array.GetSize(), added);
    }
    CFileInfoArray plain;
    EXPECT_EQ(plain.ScanFolder(dir.path() + "/", "*.PDF", FALSE, 4, FALSE, &abort), 0);
}
