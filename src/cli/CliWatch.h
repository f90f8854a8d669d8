// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/CliSortRun.h"

// Watches the folder tree and runs `run` once per notification, 100 ms after it, until SIGINT
// or SIGTERM; a run in progress then ends after the file in hand. Returns the exit status.
int WatchAndSort(CliSortRun& run, const CliOptions& options, Progress& progress);
