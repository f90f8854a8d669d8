// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "cli/CliOptions.h"
#include "history/HistoryStore.h"

// The history as the environment says, then as --history and --no-history say.
history::Settings CliHistorySettings(const CliOptions& options);

// --runs, --runs=RUN, --where=NAME, --undo: prints to stdout, errors to stderr. Returns the
// exit status: 0; 1 when undo left a file where it was; 2 for bad input or a history that
// cannot be read.
int RunHistoryCommand(const CliOptions& options);

// "YYYY-MM-DD HH:MM[:SS]" (or with a T), "YYYY-MM-DD" in local time, or "@SECONDS", as seconds
// since 1970; false when it is none of these.
bool ParseTime(const std::string& text, double& seconds);
