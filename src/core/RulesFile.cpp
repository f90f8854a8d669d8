// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RulesFile.h"

#include "kit/files/TextFile.h"

// Turns the lines of a rules file into two parallel arrays, and rows back into lines. Loading
// reads the whole file first, then cuts each line at the braces found here and appends both
// pieces, so equal indexes belong to one rule as long as the arrays were equally long before. A
// list stays one text until ExtensionTokens splits it at its commas.
RuleBraces FindRuleBraces(const CString& line) {
    RuleBraces at;
    at.a = line.Find('{');
    at.b = line.Find('}');
    at.c = at.b < 0 ? -1 : line.Find('{', at.b);
    at.d = at.c < 0 ? -1 : line.Find('}', at.c);
    return at;
}

RuleLine ParseRuleLine(const CString& line) {
    const RuleBraces at = FindRuleBraces(line);
    // For "{pdf,doc}{/x}" the braces are at 0, 8, 9 and 12, so the pieces are Mid(1, 7),
    // "pdf,doc", and Mid(10, 2), "/x".
    return RuleLine{line.Mid(at.a + 1, at.b - at.a - 1), line.Mid(at.c + 1, at.d - at.c - 1)};
}

std::vector<CString> ExtensionTokens(const CString& list) {
    std::vector<CString> tokens;
    CString::Index start = 0;
    while (start < list.GetLength()) {
        CString::Index comma = list.Find(',', start);
        if (comma < 0) {
            comma = list.GetLength();
        }
        tokens.push_back(list.Mid(start, comma - start));
        // Steps over the comma: "a,,b" gives "a", an empty token and "b", while "a," gives only
        // "a", since the start then equals the length.
        start = comma + 1;
    }
    return tokens;
}

bool HasRule(const CStringArray& arrExtensions) {
    for (CStringArray::Index i = 0; i < arrExtensions.GetSize(); ++i) {
        if (!arrExtensions.GetAt(i).IsEmpty()) {
            return true;
        }
    }
    return false;
}

void LoadRulesFile(const CString& path, CStringArray& arrExtensions,
                   CStringArray& arrDestinations) {
    CFileException ignored;
    LoadRulesFile(path, arrExtensions, arrDestinations, ignored);
}

bool LoadRulesFile(const CString& path, CStringArray& arrExtensions, CStringArray& arrDestinations,
                   CFileException& error) {
    std::vector<CString> lines;
    if (!ReadTextLines(path, lines, error)) {
        return false;
    }
    for (const CString& line : lines) {
        RuleLine rule = ParseRuleLine(line);
        arrExtensions.Add(std::move(rule.strExtensions));
        arrDestinations.Add(std::move(rule.strDestination));
    }
    return true;
}

bool SaveRulesFile(const CString& path, const std::vector<RuleRow>& rows, CFileException& error) {
    CString text;
    for (const RuleRow& row : rows) {
        CString line;
        line.Format("{%s}{%s}\n", row.first, row.second);
        text += line;
    }
    return WriteTextFileAtomically(path, text, error);
}
