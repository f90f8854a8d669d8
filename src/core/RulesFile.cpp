// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RulesFile.h"

#include "kit/TextFile.h"

RuleLine ParseRuleLine(const CString& line) {
    const CString::Index a = line.Find('{');
    const CString::Index b = line.Find('}');
    const CString::Index c = b < 0 ? -1 : line.Find('{', b);
    const CString::Index d = c < 0 ? -1 : line.Find('}', c);
    return RuleLine{line.Mid(a + 1, b - a - 1), line.Mid(c + 1, d - c - 1)};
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
