// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <clocale>
#include <cstdlib>
#include <cwctype>

#include "TempFolder.h"
#include "core/ExtensionKey.h"
#include "core/FileInfoArray.h"
#include "kit/base/KitException.h"
#include "kit/text/CString.h"
#include "kit/text/CStringArray.h"

// Checks CString's text operations and index limits, and how upper-casing and ExtensionKey behave
// under a locale with unusual rules. Several tests walk a table of inputs and compare the
// resulting bytes through str(), so UTF-8 sequences, invalid bytes and embedded zeros are matched
// exactly. The last test builds a Turkish locale in a temporary folder and loads it in a forked
// child, since a locale belongs to the whole process; the child hands its verdict back as an exit
// status.
TEST(CStringTest, MidClampsOffsetsAndCountsIntoTheText) {
    const CString text = "ABCDE";
    struct Case {
        // A negative first counts as 0 without shortening the count, so (-3, 2) gives "AB", while
        // a negative count gives nothing. A count past the end stops there: (3, 100) gives "DE".
        // The count 1 << 40 would turn into 0 if it were narrowed to 32 bits, and that row would
        // then fail.
        CString::Index first, count;
        const char* expected;
    } cases[] = {
        {0, 5, "ABCDE"},
        {1, 2, "BC"},
        {-3, 2, "AB"},
        {2, -1, ""},
        {3, 100, "DE"},
        {5, 1, ""},
        {6, 1, ""},
        {-1, -1, ""},
        {0, 0, ""},
        {4, 1, "E"},
        {0, CString::Index{1} << 40, "ABCDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.count);
        EXPECT_EQ(text.Mid(c.first, c.count).str(), c.expected);
    }
    EXPECT_EQ(text.Mid(2).str(), "CDE");
    EXPECT_EQ(text.Mid(-1).str(), "ABCDE");
}

TEST(CStringTest, FindStartsAtOffsetAndRejectsOffsetsOutside) {
    const CString text = "a,b,,c";
    EXPECT_EQ(text.Find(','), 1);
    // The offset itself is searched, so a caller after the next comma must start one past the last
    // hit: from 2 the answer is 3.
    EXPECT_EQ(text.Find(',', 1), 1);
    EXPECT_EQ(text.Find(',', 2), 3);
    EXPECT_EQ(text.Find(',', 5), -1);
    EXPECT_EQ(text.Find(',', 6), -1);
    // Mid takes a negative offset as 0, but Find refuses it; clamped, this would return 1.
    EXPECT_EQ(text.Find(',', -1), -1);
    EXPECT_EQ(text.ReverseFind(','), 4);
    EXPECT_EQ(CString("abc").ReverseFind('/'), -1);
}

TEST(CStringTest, TrimRightRemovesSpaceAndNineToThirteenOnly) {
    struct Case {
        // std::string keeps the length of the row with an embedded zero: of its five bytes only
        // the space goes, and the zero stays as the last one.
        std::string in, out;
    } cases[] = {
        {"PDF  ", "PDF"},
        {"PDF\t\n\v\f\r ", "PDF"},
        {"  PDF", "  PDF"},
        {"PDF\x1f", "PDF\x1f"},
        {std::string("PDF\0 ", 5), std::string("PDF\0", 4)},
        {"caf\xc3\xa9 ", "caf\xc3\xa9"},
        {"   ", ""},
        {"\xc2\xa0", "\xc2\xa0"},  // a no-break space is not white space here
    };
    for (const Case& c : cases) {
        CString s(c.in);
        EXPECT_EQ(s.TrimRight().str(), c.out);
    }
}

// No locale is set here, so the é and Cyrillic rows rely on the process already running under a
// UTF-8 one.
TEST(CStringTest, MakeUpperFollowsTheLocaleAndKeepsInvalidBytes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"*.pdf", "*.PDF"},
        {"r\xc3\xa9sum\xc3\xa9", "R\xc3\x89SUM\xc3\x89"},          // é -> É
        {"\xd0\xb4\xd0\xbe\xd0\xba", "\xd0\x94\xd0\x9e\xd0\x9a"},  // док -> ДОК
        {"a\xff"
         "b",
         "A\xff"
         "B"},             // a rejected byte keeps its place
        {"\xc3", "\xc3"},  // a cut-off sequence too
        {"123-_", "123-_"},
    };
    for (const Case& c : cases) {
        CString s(c.in);
        EXPECT_EQ(s.MakeUpper().str(), c.out) << c.in;
    }
}

TEST(CStringTest, FormatInsertsWholeTextsInOrder) {
    CString s;
    // The first argument goes in with all three bytes, not cut at its zero, and the "%s" inside
    // the second is not read as a format again. That makes 5 + 7 + 1 = 13 bytes.
    s.Format("{%s}{%s}\n", CString(std::string("a\0b", 3)), CString("100%s"));
    EXPECT_EQ(s.str(), std::string("{a\0b}{100%s}\n", 13));
    s.Format("%d%% of %s", 50, "x");
    EXPECT_EQ(s.str(), "50% of x");
}

TEST(CStringTest, LastByteAndIndexChecks) {
    EXPECT_TRUE(CString("C:/").EndsWith('/'));
    EXPECT_FALSE(CString("").EndsWith('/'));
    // The length is already out of range: "ab" has the indexes 0 and 1.
    EXPECT_THROW(CString("ab").GetAt(2), CInvalidArgException);
    CStringArray array;
    array.Add("x");
    EXPECT_THROW(array.GetAt(1), CInvalidArgException);
    EXPECT_THROW(array.RemoveAt(-1), CInvalidArgException);
}

// Under Turkish rules "i" upper-cases to the dotted capital: extensions must still match.
TEST(CStringTest, AsciiLettersMatchUnderTheTurkishLocale) {
    TempFolder dir;
    const std::string command =
        "localedef -i tr_TR -f UTF-8 '" + (dir / "tr_TR.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot make tr_TR.UTF-8 here";
    }
    const pid_t child = ::fork();
    // The child leaves through _exit, so the exit handlers and buffered output it inherited from
    // the parent do not run twice.
    if (child == 0) {
        ::setenv("LOCPATH", dir.path().c_str(), 1);
        // Status 99 keeps "cannot be loaded" apart from a failed check, so the parent can skip
        // instead of fail.
        if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) {
            ::_exit(99);
        }
        // Without this check, a locale with ordinary rules would let the ASCII comparisons pass
        // and prove nothing.
        const bool turkishLocale = std::towupper(L'i') == 0x130;  // the locale is in force
        const bool ascii = CString("*.zip,gif").MakeUpper().str() == "*.ZIP,GIF" &&
                           ExtensionKey("a.zip") == "*.ZIP" && ExtensionKey("c.Gif") == "*.GIF";
        // Other letters keep the locale's rules: ç -> Ç, ı (dotless) -> I.
        const bool others = CString("\xc3\xa7\xc4\xb1").MakeUpper().str() == "\xc3\x87I";
        ::_exit(turkishLocale && ascii && others ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 99) {
        GTEST_SKIP() << "tr_TR.UTF-8 cannot be loaded";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
