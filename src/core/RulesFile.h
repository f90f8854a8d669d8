// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>
#include <vector>

#include "kit/files/FileException.h"
#include "kit/text/CString.h"
#include "kit/text/CStringArray.h"

// The rules file "CONFIG.TQ": one line per rule, "{extension list}{destination folder}", CR LF
// line ends, nothing escaped, no length limit.

struct RuleLine {
    CString strExtensions;
    CString strDestination;
};

// Where a line's four braces are, each -1 when missing: the first '{' (a), the first '}' (b),
// the first '{' after b (c) and the first '}' after c (d).
struct RuleBraces {
    CString::Index a = -1, b = -1, c = -1, d = -1;
};
RuleBraces FindRuleBraces(const CString& line);

// Splits one line at its braces: the extension list lies between a and b, the destination
// between c and d. A line without braces gives two empty texts.
RuleLine ParseRuleLine(const CString& line);

// The extensions of a list as a run takes them: the text between the start or a comma and the
// next comma, left to right; a last token needs no comma after it. An empty list has none.
std::vector<CString> ExtensionTokens(const CString& list);

// Whether any list has an extension: a file of lines without one sorts nothing.
bool HasRule(const CStringArray& arrExtensions);

// Appends one rule per line of `path` to the two arrays, however malformed the line. A file
// that is missing, unreadable or not a regular file adds nothing, and no error is reported.
void LoadRulesFile(const CString& path, CStringArray& arrExtensions, CStringArray& arrDestinations);
// The same, telling whether the file could be read, and why not.
bool LoadRulesFile(const CString& path, CStringArray& arrExtensions, CStringArray& arrDestinations,
                   CFileException& error);

// One row of the rules list: column 0, the extension list; column 1, the destination.
using RuleRow = std::pair<CString, CString>;

// Writes every row as "{column 0}{column 1}" and a line end; no rows give a 0-byte file. The
// old file stays whole when the save fails, and `error` then names the cause.
bool SaveRulesFile(const CString& path, const std::vector<RuleRow>& rows, CFileException& error);
