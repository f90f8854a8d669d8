// SPDX-License-Identifier: GPL-3.0-or-later
// What dorvalex-cli prints: names a terminal and a script can trust, the rules check against
// what a run does, help, version, the man page and shell completion.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <nlohmann/json.hpp>

#include "CliProgram.h"
#include "TempFolder.h"
#include "cli/NameQuoting.h"
#include "kit/MultiByte.h"

namespace {

// Names that try to act on a terminal, split a line, or confuse a shell.
const std::vector<std::string> kHostileNames = {
    "ctl\x1b[31m.pdf",          // colour
    "title\x1b]0;owned\a.pdf",  // window title
    "two\nlines.pdf",
    "tab\there.pdf",
    "caf\xc3\xa9\xff.pdf",  // a valid é, then an invalid byte
    "\xc2\x9b"
    "31m.pdf",  // C1 control sequence introducer, as UTF-8
    "line\xe2\x80\xa8sep.pdf",
    "it's.pdf",
    "quote\"d.pdf",
    "back\\slash.pdf",
    "-rf.pdf",
    "sp ace $HOME `x`.pdf",
    "#hash.pdf",
    "plain.pdf",
};

// A control byte, or the UTF-8 form of a C1 control: what could act on a terminal.
bool HasControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a signed char would make bytes above 0x7f negative, so they would pass
        // the test below 0x20 and é would count as a control.
        const auto c = static_cast<unsigned char>(text[i]);
        // At the last byte there is no next one, and 0 stands in for it. A lone 0xc2 at the end is
        // therefore no match.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Newline and tab fall under the first test. The pair c2 9b (U+009B) is caught by the last
        // one, while é (c3 a9) and the line separator (e2 80 a8) are not.
        if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next < 0xa0)) {
            return true;
        }
    }
    return false;
}

// Inside single quotes a shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Being separate from
// QuoteName, it lets the tests build commands without leaning on the code they check.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Parses one record per line that ends in a newline. A line that is not JSON, an empty one
// included, makes parse throw and fails the test. Text after the last newline is not looked at.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> records;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        records.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return records;
}

// Returns only lines closed by a newline, without it. A last line that lacks one is dropped, so a
// count of lines also checks that the output ends properly.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Gives each test a fresh folder with an inbox and two destinations. The tests that pass no
// --rules depend on the CONFIG.TQ written here, which sends PDF files to A and has no rule for B.
class CliOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        MakeFolder(dir / "B");
        WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "A") + "}\r\n");
    }
    TempFolder dir;
};

}  // namespace

// Each name as GNU ls quotes it, and a shell reading the quoted name gets the exact bytes.
TEST(NameQuotingTest, QuotesAsLsDoesAndPastesBackIntoAShell) {
    mb::InitLocale();
    TempFolder dir;
    std::vector<std::string> names = kHostileNames;
    // More names where position or a lone character matters: a shell expands a tilde at the start
    // of a word but not at its end, and a single brace differs from one within a name.
    names.insert(names.end(), {"'", "a'b c", "{", "}x", "~x", "x~", "\x7f"});
    for (const std::string& name : names) {
        // A failure deep in the loop is reported together with the name it happened on.
        SCOPED_TRACE(name);
        const std::string quoted = QuoteName(name);
        // The quoted form must be harmless on a terminal even where the name itself holds escape
        // sequences.
        EXPECT_FALSE(HasControl(quoted)) << quoted;
        std::string back;
        // bash, since the $'...' form is not POSIX sh.
        ASSERT_EQ(Shell("cd " + ShellQuoted(dir.path()) + " && bash -c " +
                        ShellQuoted("printf %s " + quoted + " > back")),
                  0)
            << quoted;
        // The bytes came back through a file, so nothing trimmed or translated them on the way,
        // and a name with a newline in it compares exactly.
        EXPECT_EQ(ReadFile(dir / "back"), name) << quoted;
        WriteFile(dir / "one", "");
        ::rename((dir / "one").c_str(), (dir / name).c_str());
        std::string ls;
        // ls gets the locale this process uses, since which characters need escaping depends on
        // it. The -- keeps -rf.pdf from being read as options. Where ls fails, for instance
        // because it lacks this quoting style, only this comparison is left out.
        if (Shell("cd " + ShellQuoted(dir.path()) +
                      " && LC_ALL=" + std::setlocale(LC_CTYPE, nullptr) +
                      " ls --quoting-style=shell-escape -d -- " + ShellQuoted(name),
                  &ls) == 0) {
            EXPECT_EQ(ls, quoted + "\n");
        }
        ::unlink((dir / name).c_str());
    }
    // An empty name still needs quotes, or it would vanish from a command line.
    EXPECT_EQ(QuoteName(""), "''");
}

// Through the tool: one line per file, no control byte; --json gives back the exact bytes.
TEST_F(CliOutputTest, HostileNamesMakeOneSafeLineEachAndExactJson) {
    for (const std::string& name : kHostileNames) {
        WriteFile(dir / ("in/" + name), "x");
    }
    // The dry run leaves the files in place, so the JSON run below finds the same names and really
    // moves them.
    const Result text = RunCli(dir.path(), {"-n", "in"});
    EXPECT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    // A newline let through from a name would raise this count. With 14 names, 15 lines are
    // expected.
    ASSERT_EQ(lines.size(), kHostileNames.size() + 1) << text.out;  // and the summary
    for (const std::string& line : lines) {
        EXPECT_FALSE(HasControl(line)) << line;
    }
    for (const std::string& name : kHostileNames) {
        // The whole path is quoted, not the bare name. Behind "in/" a leading dash or # no longer
        // starts the word, so the quoting can differ from that of the name alone.
        const std::string quoted = QuoteName("in/" + name);
        EXPECT_NE(text.out.find("would move " + quoted + " -> "), std::string::npos) << quoted;
    }

    const Result json = RunCli(dir.path(), {"--json", "in"});
    EXPECT_EQ(json.status, 0) << json.err;
    std::set<std::string> moved;
    for (const nlohmann::json& j : JsonLines(json.out)) {
        // Records that are not about a file, such as a summary, carry no source.
        if (!j.contains("source")) {
            continue;
        }
        const std::string shown = j["source"];
        // JSON text must be valid Unicode, so a name with a bad byte cannot stand in "source"
        // unchanged. Where "source_bytes" is present it holds the exact bytes in base64 and takes
        // precedence.
        const std::string source =
            j.contains("source_bytes") ? Base64Decode(j["source_bytes"]) : shown;
        // Cuts off the three characters of "in/" to get back to the bare name.
        moved.insert(source.substr(3));
        if (source == "in/caf\xc3\xa9\xff.pdf") {
            EXPECT_EQ(shown, "in/caf\xc3\xa9\xef\xbf\xbd.pdf");  // only the bad byte replaced
        }
        // The target is decoded the same way, and the file must exist under exactly those bytes.
        // This shows that the record names the real place.
        EXPECT_TRUE(Exists(j.contains("target_bytes") ? Base64Decode(j["target_bytes"])
                                                      : j["target"].get<std::string>()));
    }
    // Comparing whole sets catches a name that is missing as well as one that came out altered.
    EXPECT_EQ(moved, std::set<std::string>(kHostileNames.begin(), kHostileNames.end()));
}

// A replaced target: the line and the JSON record say where its old version went.
TEST_F(CliOutputTest, AReplacedFileSaysWhereItsOldVersionWent) {
    WriteFile(dir / "CONFIG.TQ", "{PDF}{" + (dir / "A") + "}\r\n");
    std::vector<std::string> kept;
    // The text run comes first and the JSON run second, both with the same file names. The second
    // old version thus meets the first one already in the trash, which the last check relies on.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        WriteFile(dir / "in/my file.pdf", "new");
        // The two old versions differ in content, so reading the kept file shows which run put it
        // there.
        WriteFile(dir / "A/my file.pdf", json ? "old 2" : "old 1");
        std::vector<std::string> args = {"--on-conflict=replace", "in"};
        if (json) {
            args.insert(args.begin(), "--json");
        }
        const Result r = RunCli(dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string keptAt;
        if (json) {
            const std::vector<nlohmann::json> records = JsonLines(r.out);
            // An ASSERT, because the next lines index the first record.
            ASSERT_FALSE(records.empty()) << r.out;
            ASSERT_TRUE(records[0]["replaced_kept_at"].is_string()) << r.out;
            keptAt = records[0]["replaced_kept_at"];
        } else {
            // The path is cut out of the sentence: it starts right after this text and ends at the
            // closing bracket before the newline.
            const std::string says = " (replaced; the old one is in the trash as ";
            const std::size_t at = r.out.find(says);
            ASSERT_NE(at, std::string::npos) << r.out;
            const std::size_t end = r.out.find(")\n", at);
            keptAt = r.out.substr(at + says.size(), end - at - says.size());
            // Strips the quotes to get a path that can be opened. The size test leaves a bare pair
            // of quotes alone.
            if (keptAt.size() > 2 && keptAt.front() == '\'') {
                keptAt = keptAt.substr(1, keptAt.size() - 2);  // quoted for its space
            }
        }
        EXPECT_EQ(ReadFile(keptAt), json ? "old 2" : "old 1");
        EXPECT_EQ(ReadFile(dir / "A/my file.pdf"), "new");
        kept.push_back(keptAt);
    }
    EXPECT_NE(kept[0], kept[1]);  // the second old version took a free name in the trash
}

// Errors name the real condition, once; an empty value is never taken for no value.
TEST_F(CliOutputTest, CausesAndRefusedOptions) {
    // A folder with the name of a rules file: it exists, so the message has to say what it is
    // rather than "not found".
    MakeFolder(dir / "folder.tq");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--rules=", "in"}, "option '--rules' needs a value, not an empty one"},
        {{"--rules", "", "in"}, "option '--rules' needs a value, not an empty one"},
        {{"--on-conflict=", "in"}, "option '--on-conflict' needs a value, not an empty one"},
        {{""}, "the folder to sort is an empty name"},
        {{"--rules=folder.tq", "in"}, "cannot read the rules file folder.tq: is a folder\n"},
        {{"--check", "--rules=nonexist"}, "cannot read the rules file nonexist: not found\n"},
        {{"nowhere"}, "cannot sort nowhere: not found\n"},
        {{"CONFIG.TQ"}, "cannot sort CONFIG.TQ: not a folder\n"},
        {{"--check", "-n"}, "--check does not go with --dry-run"},
        {{"--check", "--copy"}, "--check does not go with --copy"},
        {{"--check", "--watch"}, "--check does not go with --watch"},
        {{"--check", "--on-conflict=skip"}, "--check does not go with --on-conflict"},
        {{"--check", "--json", "-q"}, "--json does not go with --quiet"},
    };
    // Every refusal has the same shape: status 2, the message on standard error, and nothing on
    // standard output that a script could take for a result.
    for (const Case& c : cases) {
        const Result r = RunCli(dir.path(), c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The counterpart: with valid rules, --check and --quiet go together and print nothing at all,
    // leaving the status as the only answer.
    const Result quiet = RunCli(dir.path(), {"--check", "-q"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
}

// Each rules file: what --check says of it, then what a run really does with it.
TEST_F(CliOutputTest, TheCheckSaysWhatTheRunDoes) {
    struct Case {
        const char* what;
        std::string rules;  // "@A" and "@B" stand for the two folders
        // In the cases below, 0 goes with rules without a warning, 1 with rules that draw one, and
        // 2 with a file that holds no rule.
        int checkStatus;
        std::vector<std::string> warnings;  // what the check says, in part
    } cases[] = {
        {"comments and blank lines", "# mine\r\n\r\n{PDF}{@A}\r\n   \r\n{TXT}{@B}\r\n", 0, {}},
        {"CR CR LF", "{PDF}{@A}\r\r\n{TXT}{@B}\r\r\n", 0, {}},
        {"LF only", "{PDF}{@A}\n{TXT}{@B}", 0, {}},
        {"byte-order mark", "\xef\xbb\xbf{PDF}{@A}\r\n{TXT}{@B}\r\n", 0, {}},
        {"lone CR", "{PDF}{@A}\r{TXT}{@B}\r", 1, {"lone CR line ends"}},
        {"empty file", "", 2, {}},
        {"comments only", "# nothing yet\r\n\r\n", 2, {}},
        {"empty list", "{}{@B}\r\n{PDF}{@A}\r\n", 1, {"line 1: warning: empty extension list"}},
        {"rule behind #", "# {TXT}{@B}\r\n{PDF}{@A}\r\n", 1, {"starts with '#' but holds braces"}},
        {"no folder", "{PDF}{}\r\n{TXT}{@B}\r\n", 1, {"line 1: warning: no destination folder"}},
        {"taken twice",
         "{PDF}{@A}\r\n{pdf,TXT}{@B}\r\n",
         1,
         {"extension pdf is already taken by line 1"}},
        {"no opening brace", "PDF}{@A}\r\n{TXT}{@B}\r\n", 1, {"line 1: ignored (no rule)"}},
        {"text after", "{PDF}{@A} docs\r\n", 1, {"text after the rule is ignored: ' docs'"}},
        {"not a rule", "PDF @A\r\n{TXT}{@B}\r\n", 1, {"line 1: warning: not a rule"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, as files sorted in one case would otherwise still be
        // there in the next.
        TempFolder d;
        MakeFolder(d / "in");
        MakeFolder(d / "A");
        MakeFolder(d / "B");
        std::string rules = c.rules;
        // Swaps the two characters of "@A" for the full path of folder A, taking the letter after
        // the @ as the folder name, until no mark is left.
        for (std::size_t at = rules.find('@'); at != std::string::npos; at = rules.find('@')) {
            rules.replace(at, 2, d / rules.substr(at + 1, 1));
        }
        WriteFile(d / "rules.tq", rules);
        const Result text = RunCli(d.path(), {"--check", "--rules=rules.tq"});
        EXPECT_EQ(text.status, c.checkStatus) << text.out << text.err;
        for (const std::string& warning : c.warnings) {
            EXPECT_NE(text.out.find(warning), std::string::npos) << text.out;
        }
        // Where the check says each extension goes: the first rule that has it.
        const Result json = RunCli(d.path(), {"--check", "--json", "--rules=rules.tq"});
        EXPECT_EQ(json.status, c.checkStatus) << json.err;
        std::map<std::string, std::string> goes;
        for (const nlohmann::json& j : JsonLines(json.out)) {
            for (const auto& e : j.value("extensions", nlohmann::json::array())) {
                goes.emplace(e.get<std::string>() == "pdf" ? "PDF" : e.get<std::string>(),
                             j["folder"].is_null() ? "" : j["folder"].get<std::string>());
            }
        }
        // No case has a rule for JPG, so c.JPG must stay in the inbox each time.
        for (const char* name : {"a.PDF", "b.TXT", "c.JPG"}) {
            WriteFile(d / ("in/" + std::string(name)), name);
        }
        const Result run = RunCli(d.path(), {"--rules=rules.tq", "in"});
        // Only status 2 has to agree between the check and the run. A warning from the check need
        // not change how the run ends.
        EXPECT_EQ(run.status == 2, c.checkStatus == 2) << run.err;
        for (const char* name : {"a.PDF", "b.TXT", "c.JPG"}) {
            const std::string extension = std::string(name).substr(2);
            const auto it = goes.find(extension);
            // A file moves only if its extension has a rule and that rule names a folder. With
            // "{PDF}{}" the extension is found but its folder is empty, so a.PDF stays.
            const bool moves = it != goes.end() && !it->second.empty();
            EXPECT_EQ(Exists(d / ("in/" + std::string(name))), !moves) << name << run.out;
            if (moves) {
                EXPECT_TRUE(Exists(it->second + "/" + name)) << name << run.out;
            }
        }
    }
}

TEST_F(CliOutputTest, HelpFitsEightyColumnsAndVersionHasTheGnuLayout) {
    const Result help = RunCli(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const std::string& line : Lines(help.out)) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    const Result version = RunCli(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    const std::vector<std::string> lines = Lines(version.out);
    // An ASSERT, because the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5u) << version.out;
    // rfind with position 0 looks only at the start of the string, so it works as a "starts with"
    // test.
    EXPECT_EQ(lines[0].rfind("dorvalex-cli (DORVALEX) ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Copyright (C) ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("License GPLv3+: GNU GPL version 3 or later", 0), 0u);
    EXPECT_NE(lines[4].find("NO WARRANTY"), std::string::npos);
}

// The rendered page holds every example exactly, quotes included, so it can be pasted.
TEST(ManPageTest, EveryExampleRendersVerbatim) {
    std::string out;
    if (Shell("command -v man", &out) != 0) {
        GTEST_SKIP() << "no man here (package man-db)";
    }
    // The great width keeps the longest example on one line; at 80 columns it would wrap and the
    // search would miss it. Standard error is merged in so that a failure shows what man said.
    ASSERT_EQ(Shell("LC_ALL=C.UTF-8 MANWIDTH=200 man -l '" DORVALEX_SOURCE_DIR
                    "/data/dorvalex-cli.1' 2>&1",
                    &out),
              0)
        << out;
    for (const char* example : {
             "dorvalex-cli -n ~/Inbox",
             "dorvalex-cli --rules ~/sort.tq --copy -q ~/Inbox || echo \"some files were left\"",
             "dorvalex-cli --json ~/Inbox | jq -r 'select(.result == \"left\") | .source'",
             "dorvalex-cli --check --json | jq -c 'select(.warnings != [])'",
             "dorvalex-cli --watch ~/Inbox",
         }) {
        // Matching the indent and the newline too means the example must fill its line, with
        // nothing before or after it. Quotes rendered as typographic ones would not match.
        EXPECT_NE(out.find(std::string("       ") + example + "\n"), std::string::npos)
            << example << "\n"
            << out;
    }
}

// bash completes options, --on-conflict values and folders without bash-completion.
TEST(CompletionTest, BashCompletesOptionsValuesAndFolders) {
    TempFolder dir;
    MakeFolder(dir / "Inbox");
    const std::string script = DORVALEX_SOURCE_DIR "/data/completion/dorvalex-cli.bash";
    // The words as bash cuts them: '=' is a word of its own.
    auto complete = [&](const std::string& words) {
        std::string out;
        Shell("cd " + ShellQuoted(dir.path()) + " && bash --norc -c 'source \"$0\"; COMP_WORDS=(" +
                  words +
                  "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _dorvalex_cli; "
                  "printf \"%s\\n\" \"${COMPREPLY[@]}\"' " +
                  ShellQuoted(script),
              &out);
        return out;
    };
    EXPECT_EQ(complete("dorvalex-cli --on"), "--on-conflict=\n");
    EXPECT_EQ(complete("dorvalex-cli --on-conflict = re"), "rename\nreplace\n");
    EXPECT_EQ(complete("dorvalex-cli --on-conflict ="), "rename\nreplace\nskip\n");
    EXPECT_EQ(complete("dorvalex-cli --on-conflict s"), "skip\n");
    EXPECT_EQ(complete("dorvalex-cli -n In"), "Inbox\n");
    // A bare -- offers many options, so only the presence of one is checked, not the full list.
    EXPECT_NE(complete("dorvalex-cli --").find("--no-create-folders\n"), std::string::npos);
}

// zsh and fish read their scripts without a syntax error, where they are installed.
TEST(CompletionTest, ZshAndFishScriptsParse) {
    std::string out;
    int ran = 0;
    for (const auto& [shell, file] : {std::pair<std::string, std::string>{"zsh", "_dorvalex-cli"},
                                      {"fish", "dorvalex-cli.fish"}}) {
        // A shell that is not installed is passed over, and the test still counts if the other one
        // ran.
        if (Shell("command -v " + shell, &out) != 0) {
            continue;
        }
        ++ran;
        // With -n both shells parse the script without running it, so no completion system has to
        // be set up.
        EXPECT_EQ(Shell(shell + " -n '" DORVALEX_SOURCE_DIR "/data/completion/" + file + "'", &out),
                  0)
            << out;
    }
    if (ran == 0) {
        GTEST_SKIP() << "neither zsh nor fish is installed here";
    }
}

// On terminals down to 20 columns the progress line loses whole fields, never part of one.
TEST_F(CliOutputTest, TheProgressLineDropsWholeFieldsToFit) {
    for (const unsigned short width : {80, 40, 20}) {
        SCOPED_TRACE(width);
        // Written again for each width, since the run before has moved the files out of the inbox.
        for (int i = 0; i < 3; ++i) {
            WriteFile(dir / ("in/f" + std::to_string(i) + ".pdf"), std::string(2000, 'x'));
        }
        int master = -1;
        struct winsize size {};
        size.ws_col = width;
        size.ws_row = 24;
        // The child gets a pseudo-terminal of the given size as its standard streams, so the tool
        // behaves as it would on a real screen of that width.
        const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
        ASSERT_GE(child, 0);
        if (child == 0) {
            ExecIn(dir.path(), DORVALEX_CLI, {"in"});
        }
        std::string terminal;
        char buffer[4096];
        // On Linux, reading the master fails with EIO once the child has closed its side, so a
        // negative result is the normal end here. Everything is read before waitpid, as a child
        // blocked on a full terminal buffer would never exit.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
            terminal.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(master);
        EXPECT_EQ(WEXITSTATUS(status), 0) << terminal;
        std::size_t redraws = 0;
        for (std::size_t at = terminal.find('\r'); at != std::string::npos;
             at = terminal.find('\r', at + 1)) {
            // A redraw runs from one carriage return to the next control that ends it. If none
            // follows, substr stops at the end of the text.
            const std::size_t end = terminal.find_first_of("\r\x1b\n", at + 1);
            const std::string line = terminal.substr(at + 1, end - at - 1);
            // A terminal turns a newline into CR LF, which leaves nothing between the two and is
            // no redraw.
            if (line.empty()) {
                continue;
            }
            ++redraws;
            // Strictly less than the width, because a character in the last column could make the
            // terminal wrap and the next redraw start on a new line.
            EXPECT_LT(line.size(), width) << line;
            // The line must end where a field ends: a file count, a size, a speed or the time
            // left. A field cut in the middle would end in something else.
            EXPECT_TRUE(line.size() >= 5 && (line.ends_with(" files") || line.ends_with("B") ||
                                             line.ends_with("/s") || line.ends_with(" left")))
                << line;
        }
        // Without a single redraw the checks above would pass without having looked at anything.
        EXPECT_GT(redraws, 0u) << terminal;
    }
}
