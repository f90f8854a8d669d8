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
    enum class Action {
        moveBack,         // a moved file back to its old name
        deleteCopy,       // a copy the run made, deleted (its original never left)
        restoreOriginal,  // an original found already sorted, back from the trash
        restoreReplaced,  // a replaced file's old version, back from the trash (the run was
                          // killed before the new file took its name)
        none,
    };
    std::int64_t run = 0;
    Action action = Action::none;
    std::string from;  // where the file stands now: the run's target, or its place in a trash
    std::string to;    // where it goes back to; empty for a deleted copy
    bool bDone = false;
    std::string cause;             // why it stays
    std::string restoredReplaced;  // a replaced file's old version, put back under this name
};

struct UndoResult {
    std::vector<UndoItem> items;
    std::vector<std::string> foldersRemoved;
    std::vector<std::string> foldersMade;  // a redo's folders, made again
    std::int64_t undoRun = 0;              // the undo's own recorded run (0: not recorded)
    std::size_t nBack = 0;                 // files moved back, deleted or restored
    std::size_t nStayed = 0;               // files that stay, with their cause
    // Why nothing at all was done: the undo could not be recorded. Nothing changed.
    std::string problem;
};

// Undoes the recorded runs `runs` in the order given (newest first), as far as the disk allows.
// A file is the run's only while its identity and its change time (which no user tool can set
// back) are what the run recorded; a copy is deleted only while it also holds its original's
// bytes (the copy of a changed or lost original is the only copy left). A moved file goes back
// only to a free name; an old version a replace or an already sorted file put in the trash
// comes back; folders the run made go when empty. A file whose run was killed before its
// outcome was written is judged from what stands on disk and from the trash entry its record
// names. Undoing an undo run is a redo: it moves the files again, making again the folders the
// first run had made, and puts old versions the undo restored back into the trash.
// `bDryRun` only says what it would do. `recorder` (may be null) records the undo as a run of
// its own, described by `info` (its program; the rest is filled in): where it cannot be
// recorded, nothing is done and `problem` says why.
UndoResult Undo(Store& store, const std::vector<std::int64_t>& runs, bool bDryRun,
                Recorder* recorder, RunInfo info = {});

}  // namespace history
