// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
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
                                   // (in a dry run: would be)
    bool bReplacedStays = false;   // done, but the old version it replaced did not come back
                                   // (`cause` says why)
    bool bUnreached = false;       // the undo was stopped before it came to the file
};

struct UndoResult {
    std::vector<UndoItem> items;
    std::vector<std::string> foldersRemoved;
    std::vector<std::string> foldersMade;  // a redo's folders, made again
    std::int64_t undoRun = 0;              // the undo's own recorded run (0: not recorded)
    std::size_t nBack = 0;                 // files moved back, deleted or restored
    std::size_t nStayed = 0;               // files that stay, with their cause
    std::size_t nReplacedStayed = 0;       // old versions that did not come back from the trash
    // The files it never came to, stopped (not in `items`), still where the runs put them. A
    // later undo of the same runs takes them.
    std::size_t nUnreached = 0;
    // Why nothing at all was done: the undo could not be recorded. Nothing changed.
    std::string problem;

    bool Stopped() const { return nUnreached > 0; }
};

// How far an undo is, counted as it goes for another thread to show, and whether that thread
// asked it to stop. Any may be null.
struct UndoControl {
    std::atomic<std::size_t>* files = nullptr;  // the files of the runs read so far
    std::atomic<std::size_t>* done = nullptr;   // of those, settled: gone back, or staying
    const std::atomic<bool>* stop = nullptr;    // the file in hand is finished, no other begun

    void Files(std::size_t n) const {
        if (files != nullptr) {
            files->fetch_add(n, std::memory_order_relaxed);
        }
    }
    void Done() const {
        if (done != nullptr) {
            done->fetch_add(1, std::memory_order_relaxed);
        }
    }
    bool Stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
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
// recorded, nothing is done and `problem` says why. `control` counts the files as they settle
// and may stop the undo between two files.
UndoResult Undo(Store& store, const std::vector<std::int64_t>& runs, bool bDryRun,
                Recorder* recorder, RunInfo info = {}, const UndoControl& control = {});

}  // namespace history
