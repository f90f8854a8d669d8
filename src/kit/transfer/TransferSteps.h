// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

// Where a test stands between two steps of a transfer; the source path (or, at a flush, the
// empty text) is handed over.
enum class TransferStep {
    beforeInUseCheck,   // the source is open; whether anyone writes it is asked next
    beforeRename,       // the source checked and not in use; its rename comes next
    afterCopy,          // a copy's data written; the check for a writer comes next
    beforeTargetCheck,  // a taken target is checked again, then replaced
    afterKeep,          // a replaced target is in the trash (the empty text); its successor next
    beforeFlush,        // the batch waits for its flush
    afterFlush,         // the batch's target file systems were flushed
    beforeDelete,       // an original is about to be taken out of its name
    afterHide,          // the original stands under its private name, to be checked and deleted
    beforeUndoJudge,    // an undo looks at where a file of the run stands, to judge it
    beforeUndoDelete,   // an undo judged a copy the run's; it is looked at again, then deleted
};
// A test's hook, called at each step; none by default. Never set by the program.
void SetTransferHook(std::function<void(TransferStep, const std::string&)> hook);
// Calls the hook, if any.
void AtStep(TransferStep step, const std::string& path);

// A test's seam: files on network and FUSE file systems must have stayed unchanged for
// `seconds` before they may go (0: at once, as files changed by the test itself just before);
// a negative value restores the normal settle time. Never set by the program.
void ForceSettleSeconds(int seconds);
// The settle time in force, in seconds.
int SettleSeconds();
