// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "TempFolder.h"
#include "core/RulesFile.h"
#include "kit/files/TextFile.h"

namespace {

// Checks how rules files are parsed, loaded and saved. Literal tables pair raw lines or whole file
// contents with the two strings expected from each, and the same malformed lines run first through
// the line parser and then through the loader, so that the two cannot drift apart. The save tests
// write rows to a temporary folder and then check what stands on disk: bytes, mode, owner, links
// and leftover names. Several of them need root or the right to mount, and two of those skip
// themselves where a mount is refused.
struct LineCase {
    const char* line;
    const char* extensions;
    const char* destination;
};

// Every malformed shape a hand-edited rules file can take, with how it splits.
const LineCase kLines[] = {
    {"{PDF,DOC}{C:\\Docs}", "PDF,DOC", "C:\\Docs"},
    {"", "", ""},
    {"PDF", "", ""},
    {"{PDF}", "PDF", ""},
    {"{PDF}{C:\\Docs", "PDF", ""},
    {"{PDF", "", ""},
    {"PDF}X", "PDF", ""},
    {"PDF}{C:\\Docs}", "", "C:\\Docs"},
    {"{}{C:\\Docs}", "", "C:\\Docs"},
    {"{PDF}C:\\Docs}", "PDF", ""},
    {"{PDF}{C:\\Docs{x}y}", "PDF", "C:\\Docs{x"},
    {"{A}B}{D}", "A", "D"},
    {"{A{B}{D}", "A{B", "D"},
    {"xx{PDF}{D}yy", "PDF", "D"},
    {"{PDF}}{D}", "PDF", "D"},
};

// Compares by std::string, so embedded NUL bytes and lengths count. The ASSERTs leave only this
// helper, not the test that called it: they stop the loop from indexing past a short array, while
// the caller runs on to its next case.
void ExpectRules(const CStringArray& ext, const CStringArray& dest,
                 const std::vector<std::pair<std::string, std::string>>& expected) {
    ASSERT_EQ(ext.GetSize(), static_cast<CStringArray::Index>(expected.size()));
    ASSERT_EQ(dest.GetSize(), ext.GetSize());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ext[i].str(), expected[i].first) << "rule " << i;
        EXPECT_EQ(dest[i].str(), expected[i].second) << "rule " << i;
    }
}

}  // namespace

// The destination is what follows "}{" up to the next "}", and without that closing brace it is
// empty. So "{A}B}{D}" gives "A" and "D": the stray "B}" is passed over because no "{" follows the
// first "}".
TEST(RulesFileTest, EveryLineShapeSplitsAsDocumented) {
    for (const LineCase& c : kLines) {
        const RuleLine rule = ParseRuleLine(c.line);
        EXPECT_EQ(rule.strExtensions.str(), c.extensions) << c.line;
        EXPECT_EQ(rule.strDestination.str(), c.destination) << c.line;
    }
}

// A blank or malformed line still takes a row, so rule i always belongs to line i of the file. The
// fifteen lines of the table must give fifteen rows, with no extra one after the last line end.
TEST(RulesFileTest, TheTableLoadsLineForLineWhateverTheLineEnds) {
    TempFolder dir;
    const std::string endings[] = {"\r\n", "\n"};
    for (const std::string& end : endings) {
        std::string content;
        for (const LineCase& c : kLines) {
            content += std::string(c.line) + end;
        }
        WriteFile(dir / "CONFIG.TQ", content);
        CStringArray ext, dest;
        LoadRulesFile((dir / "CONFIG.TQ").c_str(), ext, dest);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const LineCase& c : kLines) {
            expected.emplace_back(c.extensions, c.destination);
        }
        ExpectRules(ext, dest, expected);
    }
}

TEST(RulesFileTest, TextModeReading) {
    struct Case {
        const char* name;
        // A std::string and not a char pointer, since the NUL case has to be built with its length
        // of 9; a plain literal would end at its first NUL.
        std::string content;
        std::vector<std::pair<std::string, std::string>> rules;
    } cases[] = {
        {"blank middle line", "{A}{1}\r\n\r\n{B}{2}\r\n", {{"A", "1"}, {"", ""}, {"B", "2"}}},
        {"last line without end", "{A}{1}\n{B}{2}", {{"A", "1"}, {"B", "2"}}},
        {"lone CR stays in the line", "{A}{x\ry}\r\n", {{"A", "x\ry"}}},
        {"CR before the brace", "{A\r}{1}\n", {{"A\r", "1"}}},
        {"0x1A ends the text", "{A}{1}\r\n{B}\x1a{2}\r\n{C}{3}\r\n", {{"A", "1"}, {"B", ""}}},
        {"empty file", "", {}},
        {"one line end", "\r\n", {{"", ""}}},
        {"NUL bytes",
         std::string("{A\0B}{\0}\n", 9),
         {{std::string("A\0B", 3), std::string(1, '\0')}}},
        {"invalid UTF-8", "{\xff\xfe}{\xc3}\n", {{"\xff\xfe", "\xc3"}}},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        // The 0x1A case shows the cut most clearly: its second line ends as "{B}", which gives "B"
        // with an empty destination, and the line with "C" yields no row at all.
        SCOPED_TRACE(c.name);
        WriteFile(dir / "CONFIG.TQ", c.content);
        CStringArray ext, dest;
        LoadRulesFile((dir / "CONFIG.TQ").c_str(), ext, dest);
        ExpectRules(ext, dest, c.rules);
    }
}

TEST(RulesFileTest, UnusableFilesGiveAnEmptyTable) {
    TempFolder dir;
    MakeFolder(dir / "folder");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    WriteFile(dir / "unreadable", "{A}{B}\n");
    ::chmod((dir / "unreadable").c_str(), 0);
    // Nobody writes to the fifo, and a plain blocking open for reading would wait for a writer for
    // ever. The loader has to come back with no rows; if it waited, this test would hang and not
    // fail.
    for (const char* name : {"missing", "folder", "fifo"}) {
        CStringArray ext, dest;
        LoadRulesFile((dir / name).c_str(), ext, dest);
        EXPECT_EQ(ext.GetSize(), 0) << name;
        EXPECT_EQ(dest.GetSize(), 0) << name;
    }
}

// The extensions a run takes from a list, and whether a table has any: the check and the run
// both go through these.
TEST(RulesFileTest, ExtensionListsCutAtCommasAndATableWithoutAnyHasNoRule) {
    struct Case {
        const char* list;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"PDF", {"PDF"}},
        {"PDF,", {"PDF"}},
        {"PDF,DOC", {"PDF", "DOC"}},
        {",PDF", {"", "PDF"}},
        {"A,,B,", {"A", "", "B"}},
        {",", {""}},
        {" pdf ", {" pdf "}},
    };
    // A comma ends a token, and what follows the last comma counts only if it is not empty. So
    // "A,,B," gives "A", "" and "B" with no fourth token, and "," gives one empty token. Blanks
    // and case stay as written.
    for (const Case& c : cases) {
        std::vector<std::string> tokens;
        for (const CString& token : ExtensionTokens(c.list)) {
            tokens.push_back(token.str());
        }
        EXPECT_EQ(tokens, c.tokens) << c.list;
    }
    CStringArray lists;
    EXPECT_FALSE(HasRule(lists));
    lists.Add(CString());
    lists.Add(CString());
    EXPECT_FALSE(HasRule(lists));  // blank lines and comments only
    lists.Add(CString("PDF"));
    EXPECT_TRUE(HasRule(lists));
}

// A folder in the rules file's place is said to be one, not a refusal.
TEST(RulesFileTest, AFolderIsNoTextFile) {
    TempFolder dir;
    std::vector<CString> lines;
    CFileException error;
    // On Linux a folder can be opened read-only without an error, so a reader that checked nothing
    // but the open could take it for an empty file. The caller has to get false together with
    // EISDIR.
    EXPECT_FALSE(ReadTextLines(dir.path().c_str(), lines, error));
    EXPECT_EQ(error.m_lOsError, EISDIR);
}

// No fixed line buffer may cut the text: the extension part alone is 10,485,760 bytes, and the
// line has no line end either.
TEST(RulesFileTest, AVeryLongLineLoadsWhole) {
    TempFolder dir;
    const std::string big(10 * 1024 * 1024, 'x');
    WriteFile(dir / "CONFIG.TQ", "{" + big + "}{D}");
    CStringArray ext, dest;
    LoadRulesFile((dir / "CONFIG.TQ").c_str(), ext, dest);
    ExpectRules(ext, dest, {{big, "D"}});
}

TEST(RulesFileTest, SavedRowsReadBackAsTheyWere) {
    TempFolder dir;
    const std::string path = dir / "CONFIG.TQ";
    std::vector<RuleRow> rows = {{"PDF,DOC", "/home/me/Docs"}, {"", ""}, {"  JPG", "/x y/}z"}};
    CFileException error;
    ASSERT_TRUE(SaveRulesFile(path.c_str(), rows, error));
    // Each row ends in CR LF, the last one too, and an empty row is written as "{}{}" so that it
    // keeps its place in the table. Leading blanks are not trimmed.
    EXPECT_EQ(ReadFile(path), "{PDF,DOC}{/home/me/Docs}\r\n{}{}\r\n{  JPG}{/x y/}z}\r\n");
    CStringArray ext, dest;
    LoadRulesFile(path.c_str(), ext, dest);
    // A "}" in a destination is saved unchanged and cut at on the next load.
    ExpectRules(ext, dest, {{"PDF,DOC", "/home/me/Docs"}, {"", ""}, {"  JPG", "/x y/"}});
    // The listing shows that the save left no temporary file beside the rules.
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"CONFIG.TQ"});
}

// Saving no rows must truncate the file and not skip the write, or the old rule would come back on
// the next load.
TEST(RulesFileTest, EmptyTableSavesZeroBytesKeepingPermissions) {
    TempFolder dir;
    const std::string path = dir / "CONFIG.TQ";
    WriteFile(path, "{A}{B}\r\n");
    ::chmod(path.c_str(), 0640);
    CFileException error;
    ASSERT_TRUE(SaveRulesFile(path.c_str(), {}, error));
    EXPECT_EQ(ReadFile(path), "");
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits of st_mode. The mode 0640 differs from what a newly made
    // file commonly gets, such as 0644 under a umask of 022, so a save that puts a new file in
    // place must carry the old mode over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Giving a file to another user needs root, so the owner checks expect the test to run as root. A
// save that swaps in a file made by root would change the owner to 0 unless it hands the new file
// back to 1234.
TEST(RulesFileTest, ASaveKeepsTheOwnerAndWritesInPlaceWhereTheFolderRefusesNewFiles) {
    TempFolder dir;
    const std::string path = dir / "CONFIG.TQ";
    WriteFile(path, "{A}{B}\r\n");
    ::chown(path.c_str(), 1234, 1234);
    ::chmod(path.c_str(), 0640);
    CFileException error;
    ASSERT_TRUE(SaveRulesFile(path.c_str(), {{"C", "D"}}, error));
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A user's own CONFIG.TQ in a folder where only root may make files.
    ::chmod(dir.path().c_str(), 0755);
    ::chown(path.c_str(), 65534, 65534);
    // User 65534 owns the file but cannot create a name in the folder, so a save by way of a
    // temporary file is impossible and the existing file has to be written directly. The result is
    // 0 if both checks hold, 1 if one fails, and negative if the user could not be switched.
    const int status = RunAsNobody([&] {
        CFileException e;
        const bool saved = SaveRulesFile(path.c_str(), {{"E", "F"}}, e);
        // A new file needs the right to write in the folder, so here the message names the folder
        // and not the file.
        const bool refused =
            !SaveRulesFile((dir / "NEW.TQ").c_str(), {{"E", "F"}}, e) &&
            e.GetErrorMessage().str() == "Access to " + dir.path() + " was denied.";
        return saved && refused ? 0 : 1;
    });
    if (status < 0) {
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(path), "{E}{F}\r\n");
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"CONFIG.TQ"});
}

TEST(RulesFileTest, ASymbolicLinkIsFollowedAndKept) {
    TempFolder dir;
    MakeFolder(dir / "real");
    WriteFile(dir / "real/rules", "{OLD}{X}\r\n");
    ::symlink("real/rules", (dir / "CONFIG.TQ").c_str());
    CFileException error;
    ASSERT_TRUE(SaveRulesFile((dir / "CONFIG.TQ").c_str(), {{"NEW", "Y"}}, error));
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. Renaming a new file onto
    // CONFIG.TQ would turn the link into a plain file and leave real/rules with the old rule.
    ASSERT_EQ(::lstat((dir / "CONFIG.TQ").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real/rules"), "{NEW}{Y}\r\n");
}

TEST(RulesFileTest, ARefusedSaveLeavesTheFileByteIdentical) {
    TempFolder dir;
    const std::string readOnly = dir / "CONFIG.TQ";
    WriteFile(readOnly, "{A}{B}\r\n");
    ::chmod(readOnly.c_str(), 0444);
    CFileException error;
    // Mode bits do not stop root from writing, so under root a successful open proves nothing: the
    // save has to honour the read-only mode itself.
    EXPECT_FALSE(SaveRulesFile(readOnly.c_str(), {{"X", "Y"}}, error));
    EXPECT_EQ(ReadFile(readOnly), "{A}{B}\r\n");
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);
    EXPECT_EQ(error.GetErrorMessage().str(), "Access to " + readOnly + " was denied.");

    MakeFolder(dir / "CONFIG.DIR");
    // A fresh error object, so that the cause left by the previous refusal cannot satisfy the next
    // check.
    error = CFileException();
    EXPECT_FALSE(SaveRulesFile((dir / "CONFIG.DIR").c_str(), {}, error));
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);

    // A folder that refuses writing: a read-only mount, since root may write anywhere else.
    MakeFolder(dir / "src");
    WriteFile(dir / "src/CONFIG.TQ", "{A}{B}\r\n");
    if (!dir.BindReadOnly(dir / "src", "ro")) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    error = CFileException();
    // The write goes through the read-only view, while the checks below look at the same folder
    // through its writable name.
    EXPECT_FALSE(SaveRulesFile((dir / "ro/CONFIG.TQ").c_str(), {{"X", "Y"}}, error));
    EXPECT_EQ(ReadFile(dir / "src/CONFIG.TQ"), "{A}{B}\r\n");
    EXPECT_EQ(ListNames(dir / "src"), std::vector<std::string>{"CONFIG.TQ"});
    EXPECT_FALSE(error.GetErrorMessage().IsEmpty());
}

TEST(RulesFileTest, AFullDiskLeavesTheOldFileAndNoTemporary) {
    TempFolder dir;
    if (!dir.MountTmpfs("small", 64 * 1024)) {
        GTEST_SKIP() << "mounting is not allowed here";
    }
    const std::string path = dir / "small/CONFIG.TQ";
    WriteFile(path, "{A}{B}\r\n");
    // A row takes 43 bytes with its braces and line end, so the table needs 860,000 bytes where
    // the disk holds 65,536. The write must fail, and the old file may not be touched before the
    // new content is complete.
    std::vector<RuleRow> rows(20000, RuleRow{"PDF,DOC,XLS", "/a/long/destination/folder"});
    CFileException error;
    EXPECT_FALSE(SaveRulesFile(path.c_str(), rows, error));
    EXPECT_EQ(error.m_cause, CFileException::diskFull);
    EXPECT_EQ(ReadFile(path), "{A}{B}\r\n");
    EXPECT_EQ(ListNames(dir / "small"), std::vector<std::string>{"CONFIG.TQ"});
}

TEST(RulesFileTest, ASaveKilledMidwayLeavesTheOldOrTheNewFileWhole) {
    TempFolder dir;
    const std::string path = dir / "CONFIG.TQ";
    const std::string oldContent = "{OLD}{/old}\r\n";
    // At 41 bytes a row this makes about 8.2 MB, enough for the save to take a while and for a
    // kill to land inside it.
    std::vector<RuleRow> rows(200000, RuleRow{"PDF,DOC,XLS", "/some/destination/folder"});
    std::string newContent;
    for (const RuleRow& row : rows) {
        newContent += "{" + row.first.str() + "}{" + row.second.str() + "}\r\n";
    }
    // The kills come after 2, 5, 8 and so on up to 29 milliseconds, to hit different stages of the
    // save. The old content is written anew each time, since an earlier child may have finished.
    for (int trial = 0; trial < 10; ++trial) {
        WriteFile(path, oldContent);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it does not return into the test runner or run the
        // destructors and exit handlers it inherited from the parent.
        if (child == 0) {
            CFileException error;
            SaveRulesFile(path.c_str(), rows, error);
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(2000 + trial * 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = ReadFile(path);
        // Both outcomes are right, as the child may be killed before or after the new file takes
        // its place; a mixture or a shortened file is not. Comparing to a bool keeps megabytes of
        // rules out of a failure message.
        EXPECT_TRUE(now == oldContent || now == newContent) << "trial " << trial;
    }
}
