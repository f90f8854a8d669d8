// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"

namespace history {

// One recorded run.
struct RunRow {
    std::int64_t id = 0;
    double started = 0;
    double ended = 0;  // 0: never ended (the process was killed)
    std::string program, mode, action, user, source, rules, rulesHash, undoes;
    std::int64_t uid = 0;
    std::int64_t nDone = 0, nLeft = 0, nGone = 0;
    std::int64_t undoneBy = 0;
};

// One recorded file of a run.
struct FileRow {
    std::int64_t id = 0;
    std::int64_t run = 0;
    double runStarted = 0;
    std::string source, target, requested;
    int choice = 0, reason = 0;
    bool bCopy = false;
    std::int64_t listedSize = 0;
    int outcome = -1;  // a FileOutcome, or -1: about to be transferred when the run ended
    std::string cause, keptAs;
    std::int64_t bytes = 0;
    bool bIdentity = false;  // what was placed: dev, ino, size, mtime
    std::int64_t dev = 0, ino = 0, size = 0, mtimeNs = 0;
    std::string replacedKeptAt;
    bool bReplacedUnkept = false;
    bool bUndone = false;
};

// The newest runs first, at most `limit`.
std::vector<RunRow> Runs(Store& store, int limit);
std::optional<RunRow> FindRun(Store& store, std::int64_t id);
// A run's files in the order they were recorded.
std::vector<FileRow> FilesOfRun(Store& store, std::int64_t run);
// The files whose name (before or after the run) is `pattern`, a name or a shell glob
// (* ? [...]), newest first, at most `limit`.
std::vector<FileRow> Where(Store& store, const std::string& pattern, int limit);
// The user's newest run that is not undone yet.
std::optional<std::int64_t> LastRun(Store& store, std::int64_t uid);
// The user's runs started at `since` or later and not undone yet, newest first.
std::vector<std::int64_t> RunsSince(Store& store, std::int64_t uid, double since);

// "moved", "copied", ... for a FileRow's outcome; "interrupted" for -1.
const char* RowOutcomeName(int outcome);

}  // namespace history
