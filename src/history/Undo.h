// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/Queries.h"
#include "history/Recorder.h"

namespace history {

// What undo did, or would do, with one recorded file.
struct UndoItem {
    enum class Action { moveBack, deleteCopy, none };
    std::int64_t run = 0;
    Action action = Action::none;
    std::string from;  // where the file stands now (the run's target)
    std::string to;    // where it goes back to (the run's source); empty for a deleted copy
    bool bDone = false;
    std::string cause;             // why it stays
    std::string restoredReplaced;  // the replaced file's old version, put back under `from`
};

struct UndoResult {
    std::vector<UndoItem> items;
    std::vector<std::string> foldersRemoved;
    std::int64_t undoRun = 0;  // the undo's own recorded run (0: not recorded)
    std::size_t nBack = 0;     // files moved back or copies deleted
    std::size_t nStayed = 0;   // files that stay, with their cause
};

// Undoes the recorded runs `runs` in the order given (newest first), as far as the disk allows:
// a moved file goes back only while its target still holds what the run placed and its old name
// is free; a copy is deleted only while unchanged; a replaced file comes back from the trash;
// folders the run made go when empty. A file whose run was killed before its outcome was
// written is judged from what stands on disk. `bDryRun`: only says what it would do.
// `recorder` (may be null) records the undo as a run of its own, described by `info` (its
// program; the rest is filled in).
UndoResult Undo(Store& store, const std::vector<std::int64_t>& runs, bool bDryRun,
                Recorder* recorder, RunInfo info = {});

}  // namespace history
