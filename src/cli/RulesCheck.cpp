// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RulesCheck.h"

#include <sys/stat.h>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "core/RulesFile.h"
#include "kit/MultiByte.h"
#include "kit/TextFile.h"

namespace {

// The tokens of an extension list, cut as the run cuts them.
std::vector<std::string> Tokens(std::string list) {
    std::vector<std::string> tokens;
    if (list.empty()) {
        return tokens;
    }
    if (list.back() != ',') {
        list += ',';
    }
    std::size_t start = 0;
    for (std::size_t comma = list.find(','); comma != std::string::npos;
         comma = list.find(',', start)) {
        tokens.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return tokens;
}

// Whether the line has the {EXTENSIONS}{FOLDER} shape: each brace where a run looks for it.
bool WellFormed(const std::string& line) {
    const std::size_t a = line.find('{');
    const std::size_t b = line.find('}');
    if (a != 0 || b == std::string::npos || b < a) {
        return false;
    }
    const std::size_t c = line.find('{', b);
    const std::size_t d = c == std::string::npos ? c : line.find('}', c);
    return c == b + 1 && d == line.size() - 1;
}

bool LoneCarriageReturn(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const std::string text = data.str().substr(0, data.str().find('\x1a'));
    for (std::size_t i = text.find('\r'); i != std::string::npos; i = text.find('\r', i + 1)) {
        if (i + 1 >= text.size() || text[i + 1] != '\n') {
            return true;
        }
    }
    return false;
}

}  // namespace

int CheckRulesFile(const std::string& path, std::FILE* out, std::FILE* err) {
    std::vector<CString> lines;
    CFileException error;
    if (!ReadTextLines(path.c_str(), lines, error)) {
        std::fprintf(err, "dorvalex-cli: cannot read %s: %s\n", path.c_str(),
                     error.GetErrorMessage().c_str());
        return -1;
    }
    int warnings = 0;
    auto warn = [&](std::size_t line, const std::string& text) {
        std::fprintf(out, "line %zu: warning: %s\n", line, text.c_str());
        ++warnings;
    };
    if (LoneCarriageReturn(path)) {
        warn(1,
             "lone CR line ends (an old Mac file?): a run reads it as one line, so only the first "
             "rule is used");
    }
    std::map<std::string, std::size_t> taken;  // mask -> line of the first rule that has it
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t n = i + 1;
        const std::string line = lines[i].str();
        const RuleLine rule = ParseRuleLine(lines[i]);
        const std::string ext = rule.strExtensions.str();
        const std::string dest = rule.strDestination.str();
        const std::vector<std::string> tokens = Tokens(ext);
        struct stat st {};
        const bool exists = !dest.empty() && ::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        std::string shown;
        for (const std::string& token : tokens) {
            shown += (shown.empty() ? "" : ", ") + token;
        }
        std::fprintf(out, "line %zu: %s -> %s%s\n", n,
                     shown.empty() ? "(no extensions)" : shown.c_str(),
                     dest.empty() ? "(no folder)" : dest.c_str(),
                     dest.empty() ? ""
                     : exists     ? " (exists)"
                                  : " (missing)");
        if (!WellFormed(line)) {
            warn(n, line.empty() ? "an empty line: a rule that sorts nothing"
                                 : "not of the form {EXTENSIONS}{FOLDER}");
        }
        for (const std::string& token : tokens) {
            const std::string quoted = "'" + token + "'";
            if (token.empty()) {
                warn(n, "an empty extension (two commas, or one at the start) matches nothing");
            } else if (token.find_first_of(" \t") != std::string::npos) {
                warn(n,
                     "extension " + quoted + " has a blank: it matches only names with that blank");
            } else if (token.find('.') != std::string::npos) {
                warn(n, "extension " + quoted +
                            " has a dot: names are compared from their last dot on, so it never "
                            "matches");
            } else if (token.find_first_of("*?[]") != std::string::npos) {
                warn(n, "extension " + quoted + " has a wildcard character: it matches literally");
            }
            const std::string mask = mb::ToUpper("*." + token);
            const auto [it, first] = taken.emplace(mask, n);
            if (!first && it->second != n) {
                warn(n, "extension " + quoted + " is already taken by line " +
                            std::to_string(it->second) + ": moved files never reach this rule");
            }
        }
        if (dest.empty()) {
            warn(n, "no destination folder: every file of this rule fails");
            continue;
        }
        if (dest[0] == '~' || dest.find('$') != std::string::npos) {
            warn(n, "'~' and '$' are not expanded in " + dest);
        } else if (dest[0] != '/') {
            warn(n, "relative folder " + dest + ": taken from the folder the tool runs in");
        }
        if (!exists) {
            warn(n, "folder " + dest + " does not exist (a run creates it)");
        }
    }
    return warnings;
}
