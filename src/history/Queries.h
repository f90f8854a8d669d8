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
    bool bKeptIdentity = false;  // which file went there: as it stood before
    std::int64_t keptDev = 0, keptIno = 0, keptSize = 0, keptMtimeNs = 0;
    bool bReplacedUnkept = false;  // from an earlier version, which replaced without a trash
    bool bUndone = false;
    std::int64_t ctimeNs = 0;    // the change time of what was placed; 0: not known
    std::string originalKeptAt;  // an already sorted original's place in the trash
    bool bCopyStands = false;    // left, but its copy stood at the target
    std::string restored;        // for an undo's file: what it put back from the trash there
    // A file renamed as intended, settled with a range: written by `settledUntil` (0 where the
    // history does not say), and the rename changed its change time before then.
    bool bSettled = false;
    double settledUntil = 0;
    // The source as the run listed it.
    bool bListed = false;
    std::int64_t listedDev = 0, listedIno = 0, listedMtimeNs = 0;
};

// The newest runs first, at most `limit` (all of them for a negative one).
std::vector<RunRow> Runs(Store& store, int limit);
std::optional<RunRow> FindRun(Store& store, std::int64_t id);
// A run's files in the order they were recorded.
std::vector<FileRow> FilesOfRun(Store& store, std::int64_t run);
// The files whose name (before or after the run) is `pattern`, a name or a shell glob
// (* ? [...]), newest first, at most `limit` (all of them for a negative one).
std::vector<FileRow> Where(Store& store, const std::string& pattern, int limit);
// The user's newest run that changed files and is not wholly undone yet; never an undo (an
// undo is undone, as a redo, only when asked for by its number). A run partly undone comes
// again, for what stayed.
std::optional<std::int64_t> LastRun(Store& store, std::int64_t uid);
// The user's newest recorded run of any kind.
std::optional<RunRow> LatestRun(Store& store, std::int64_t uid);
// The user's sorting runs (no undo, no redo) started at `since` or later and not wholly
// undone yet, newest first.
std::vector<std::int64_t> RunsSince(Store& store, std::int64_t uid, double since);
// How many runs the history holds, and how many files `where` would find without a limit.
std::int64_t CountRuns(Store& store);
std::int64_t CountWhere(Store& store, const std::string& pattern);

// What the history knows of a run's files, counted: for a run that never ended (its process
// was killed) the counts of the run's own row are not there.
struct RunTally {
    std::int64_t nDone = 0, nLeft = 0, nGone = 0;
    std::int64_t nUnfinished = 0;  // about to change when the run ended
};
RunTally TallyOfRun(Store& store, std::int64_t run);

// "moved", "copied", ... for a FileRow's outcome; "interrupted" for -1.
const char* RowOutcomeName(int outcome);

}  // namespace history
