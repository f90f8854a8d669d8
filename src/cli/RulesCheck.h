// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string>

// --check: reads the rules file with the run's own parser and prints to `out`, for each line,
// what a run does with it: a rule (its extensions, its folder and whether that exists) or a
// line it ignores, and why; then a warning, with the line number, for each likely mistake.
// With `bJson`, one JSON object per line and a summary; with `bQuiet`, nothing but errors.
// Returns the exit status: 2 (message on `err`) when the file cannot be read or holds no
// rule, as for a run; else 1 when there was a warning, else 0.
int CheckRulesFile(const std::string& path, bool bJson, bool bQuiet, std::FILE* out,
                   std::FILE* err);
