// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>
#include <vector>

#include "kit/CString.h"
#include "kit/CStringArray.h"
#include "kit/FileException.h"

// The rules file "CONFIG.TQ": one line per rule, "{extension list}{destination folder}", CR LF
// line ends, nothing escaped, no length limit.

struct RuleLine {
    CString strExtensions;
    CString strDestination;
};

// Splits one line at its braces; a line without them gives two empty texts.
RuleLine ParseRuleLine(const CString& line);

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
