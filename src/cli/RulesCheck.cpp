// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RulesCheck.h"

#include <sys/stat.h>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/Causes.h"
#include "cli/NameQuoting.h"
#include "cli/Progress.h"
#include "core/RulesFile.h"
#include "kit/files/TextFile.h"
#include "kit/text/MultiByte.h"

namespace {

// What a run does with one line of the rules file.
struct LineVerdict {
    // Counted from 1, as an editor shows it.
    std::size_t n = 0;
    bool bRule = false;               // false: the run ignores the line
    std::string ignoredBecause;       // for an ignored line
    std::vector<std::string> tokens;  // the extensions, as the run cuts them
    std::string folder;               // the destination
    std::string folderState;          // "exists", "missing", "not a folder", or "" (none)
    std::vector<std::string> warnings;
};

// The UTF-8 byte order mark, which an editor may put before the first line's text.
const char kByteOrderMark[] = "\xef\xbb\xbf";

// With position 0, rfind looks only at the start of the line, so this is a prefix test. A '#'
// after blanks does not count.
bool IsComment(const std::string& line) {
    return line.rfind('#', 0) == 0 || line.rfind(std::string(kByteOrderMark) + "#", 0) == 0;
}

// What the braces of the line say beyond the two fields: text a run skips, a missing brace.
void FormWarnings(const std::string& line, const RuleBraces& at, LineVerdict& v) {
    // Only lines that gave extensions come here, so a '#' in front did not keep the parser from
    // reading a rule.
    if (IsComment(line)) {
        v.warnings.push_back("starts with '#' but holds braces: a run reads it as a rule");
    }
    const std::string before = at.a < 0 ? "" : line.substr(0, static_cast<std::size_t>(at.a));
    // A negative position means that the brace is absent. The second test catches a first '{' that
    // comes only after the first '}', as in "jpg}{/a}".
    if (at.a < 0 || at.a > at.b) {
        v.warnings.push_back("no '{' before the extensions: they are read from the line's start");
    } else if (!before.empty() && before != kByteOrderMark && !IsComment(line)) {
        v.warnings.push_back("text before the first '{' is ignored: " + QuoteName(before));
    }
    // With the first '}' at 4 and the next '{' at 8, the gap is the three characters from 5 to 7.
    // Adjacent braces, such as 4 and 5, give no warning.
    if (at.c > at.b + 1) {
        const auto gap = line.substr(static_cast<std::size_t>(at.b + 1),
                                     static_cast<std::size_t>(at.c - at.b - 1));
        v.warnings.push_back("text between '}' and '{' is ignored: " + QuoteName(gap));
    }
    if (at.c >= 0 && at.d < 0) {
        v.warnings.push_back("no '}' after the folder: a run reads no folder");
    }
    // Without the closing brace there is no end to look behind; the warning above has already
    // covered the case of an opened folder.
    if (at.d < 0) {
        return;
    }
    const std::string after = line.substr(static_cast<std::size_t>(at.d + 1));
    if (after.find_first_not_of('\r') == std::string::npos) {
        return;  // nothing, or the CR of a CR CR LF line end
    }
    // Past the check above there is other text besides any CR, so a CR found here separates text
    // within the line rather than ending it.
    if (after.find('\r') != std::string::npos) {
        v.warnings.push_back(
            "lone CR line ends (an old Mac file?): a run reads this line as one, so the rules "
            "after its first CR are ignored");
    } else {
        v.warnings.push_back("text after the rule is ignored: " + QuoteName(after));
    }
}

// Adds the line's extensions to `taken` while checking them, so lines must come in file order for
// the warning to name the earlier one. At most one warning concerns a token's form; the check for
// a repeat is separate and may add a second.
void TokenWarnings(LineVerdict& v, std::map<std::string, std::size_t>& taken) {
    for (const std::string& token : v.tokens) {
        const std::string quoted = QuoteName(token);
        if (token.empty()) {
            v.warnings.push_back(
                "an empty extension (two commas, or one at the start) takes only names that "
                "end in a dot");
        } else if (token.find_first_of(" \t\r") != std::string::npos) {
            v.warnings.push_back("extension " + quoted +
                                 " has a blank: it matches only names with that blank");
        } else if (token.find('.') != std::string::npos) {
            v.warnings.push_back(
                "extension " + quoted +
                " has a dot: names are compared from their last dot on, so it never matches");
        } else if (token.find_first_of("*?[]") != std::string::npos) {
            v.warnings.push_back("extension " + quoted +
                                 " has a wildcard character: it matches literally");
        }
        const auto [it, first] = taken.emplace(mb::ToUpper("*." + token), v.n);
        if (!first && it->second != v.n) {
            v.warnings.push_back("extension " + quoted + " is already taken by line " +
                                 std::to_string(it->second) +
                                 ": a move leaves no such file for this rule");
        }
    }
}

void FolderWarnings(LineVerdict& v) {
    const std::string& dest = v.folder;
    // Returning here leaves folderState empty, which is printed as no state, and makes dest[0]
    // below a real character.
    if (dest.empty()) {
        v.warnings.push_back("no destination folder: a run leaves every file of this rule");
        return;
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as "exists".
    v.folderState = ::stat(dest.c_str(), &st) != 0 ? "missing"
                    : S_ISDIR(st.st_mode)          ? "exists"
                                                   : "not a folder";
    const std::string quoted = QuoteName(dest);
    // A '$' matters anywhere in the path, a '~' only at its start. Tested before the relative
    // case, so "~/pics" gets this warning and not both.
    if (dest[0] == '~' || dest.find('$') != std::string::npos) {
        v.warnings.push_back("'~' and '$' are not expanded in " + quoted);
    } else if (dest[0] != '/') {
        v.warnings.push_back("relative folder " + quoted +
                             ": taken from the folder the tool runs in");
    }
    if (v.folderState == "missing") {
        v.warnings.push_back("folder " + quoted + " does not exist (a run creates it)");
    } else if (v.folderState == "not a folder") {
        v.warnings.push_back(quoted + " is not a folder: a run leaves every file of this rule");
    }
}

// Parses one line and fills its verdict. Whether it is a rule depends only on its having
// extensions; a rule then goes through the three warning functions, whose order is the order of
// the printed warnings. An ignored line returns early and adds nothing to `taken`.
LineVerdict Judge(const CString& text, std::size_t n, std::map<std::string, std::size_t>& taken) {
    LineVerdict v;
    v.n = n;
    const std::string line = text.str();
    const RuleLine rule = ParseRuleLine(text);
    for (const CString& token : ExtensionTokens(rule.strExtensions)) {
        v.tokens.push_back(token.str());
    }
    // Set before the line is known to be a rule, so an ignored line can have a folder here too.
    v.folder = rule.strDestination.str();
    if (v.tokens.empty()) {
        // The run goes over a line without extensions: a comment, a blank line, a slip.
        const RuleBraces at = FindRuleBraces(text);
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            v.ignoredBecause = "blank line";
        } else if (IsComment(line) && at.b < 0) {
            v.ignoredBecause = "comment";
        } else if (at.b >= 0 && at.a >= 0 && at.a < at.b) {
            v.ignoredBecause = "empty extension list";
            // For example "{}{/a}", with the first '{' at 0 and the first '}' at 1.
            v.warnings.push_back("empty extension list: the rule sorts nothing");
        } else if (at.b >= 0) {
            v.ignoredBecause = "no rule";
            v.warnings.push_back("no '{' before the first '}': not a rule");
        } else {
            v.ignoredBecause = "no rule";
            v.warnings.push_back(
                "not a rule ({EXTENSIONS}{FOLDER}); a comment line starts with '#' and holds "
                "no '}'");
        }
        return v;
    }
    v.bRule = true;
    FormWarnings(line, FindRuleBraces(text), v);
    TokenWarnings(v, taken);
    FolderWarnings(v);
    return v;
}

void PrintText(const LineVerdict& v, std::FILE* out) {
    if (v.bRule) {
        std::string shown;
        for (const std::string& token : v.tokens) {
            shown += (shown.empty() ? "" : ", ") + QuoteName(token);
        }
        // The strings made inside the call live until it returns, so their c_str() pointers hold
        // while fprintf reads them; kept in a variable for later, such a pointer would dangle.
        std::fprintf(out, "line %zu: %s -> %s%s\n", v.n, shown.c_str(),
                     v.folder.empty() ? "(no folder)" : QuoteName(v.folder).c_str(),
                     v.folderState.empty() ? "" : (" (" + v.folderState + ")").c_str());
    } else {
        std::fprintf(out, "line %zu: ignored (%s)\n", v.n, v.ignoredBecause.c_str());
    }
    for (const std::string& warning : v.warnings) {
        std::fprintf(out, "line %zu: warning: %s\n", v.n, warning.c_str());
    }
}

void PrintJson(const LineVerdict& v, std::FILE* out) {
    nlohmann::json object;
    std::string bytes;
    object["line"] = v.n;
    object["use"] = v.bRule ? "rule" : "ignored";
    object["why"] = v.bRule ? nlohmann::json() : nlohmann::json(v.ignoredBecause);
    object["extensions"] = nlohmann::json::array();
    for (const std::string& token : v.tokens) {
        // `bytes` is overwritten by each token and not written out: an extension with invalid
        // bytes appears only in its U+FFFD form.
        object["extensions"].push_back(JsonName(token, bytes));
    }
    bytes.clear();  // the folder's own, not a token's
    // Null for an ignored line even when the parser found a folder in it, since no run would use
    // that folder.
    object["folder"] =
        v.bRule && !v.folder.empty() ? nlohmann::json(JsonName(v.folder, bytes)) : nlohmann::json();
    if (!bytes.empty()) {
        object["folder_bytes"] = bytes;
    }
    object["folder_state"] =
        v.folderState.empty() ? nlohmann::json() : nlohmann::json(v.folderState);
    object["warnings"] = v.warnings;
    std::fprintf(out, "%s\n",
                 object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

int CheckRulesFile(const std::string& path, bool bJson, bool bQuiet, std::FILE* out,
                   std::FILE* err) {
    std::vector<CString> lines;
    CFileException error;
    if (!ReadTextLines(path.c_str(), lines, error)) {
        std::fprintf(err, "dorvalex-cli: %s\n", RulesReadError(path, error).c_str());
        return 2;
    }
    std::map<std::string, std::size_t> taken;  // mask -> line of the first rule that has it
    std::size_t rules = 0, warnings = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineVerdict v = Judge(lines[i], i + 1, taken);
        // A line is either a rule or ignored, so lines.size() - rules below is the ignored count
        // and cannot go below zero.
        rules += v.bRule ? 1 : 0;
        warnings += v.warnings.size();
        if (bJson) {
            PrintJson(v, out);
        } else if (!bQuiet) {
            PrintText(v, out);
        }
    }
    if (bJson) {
        nlohmann::json summary;
        summary["summary"] = {
            {"rules", rules}, {"ignored", lines.size() - rules}, {"warnings", warnings}};
        std::fprintf(out, "%s\n", summary.dump().c_str());
    } else if (!bQuiet) {
        // Gives, for example, "2 rules, 1 line ignored, 0 warnings".
        std::fprintf(out, "%s, %s ignored, %s\n", Plural(rules, "rule", "rules").c_str(),
                     Plural(lines.size() - rules, "line", "lines").c_str(),
                     Plural(warnings, "warning", "warnings").c_str());
    }
    // Flushed before a message may go to `err`, so that the two keep their order when both end in
    // the same place.
    std::fflush(out);
    // Tested before the warnings, so a file without rules returns 2 even when its lines also gave
    // warnings.
    if (rules == 0) {
        std::fprintf(err, "dorvalex-cli: %s holds no rules\n", QuoteName(path).c_str());
        return 2;
    }
    return warnings > 0 ? 1 : 0;
}
