// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string>

// --check: prints to `out` each rule of the rules file as a run understands it (its tokens,
// its destination and whether that folder exists) and a warning, with the line number, for
// each line that is probably a mistake. Returns the number of warnings, or -1 (message on
// `err`) when the file cannot be read.
int CheckRulesFile(const std::string& path, std::FILE* out, std::FILE* err);
