// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

// Where a test stands between two steps of a transfer; the source path (or, at a flush, the
// empty text) is handed over.
enum class TransferStep {
    beforeRename,       // the source checked and not in use; its rename comes next
    afterCopy,          // a copy's data written; the check for a writer comes next
    beforeTargetCheck,  // a taken target is checked again, then replaced
    afterKeep,          // a replaced target is in the trash (the empty text); its successor next
    beforeFlush,        // the batch waits for its flush
    afterFlush,         // the batch's target file systems were flushed
    beforeDelete,       // an original is about to be taken out of its name
    afterHide,          // the original stands under its private name, to be checked and deleted
    beforeUndoDelete,   // an undo judged a copy the run's; it is looked at again, then deleted
};
// A test's hook, called at each step; none by default. Never set by the program.
void SetTransferHook(std::function<void(TransferStep, const std::string&)> hook);
// Calls the hook, if any.
void AtStep(TransferStep step, const std::string& path);

// A test's seam: from now on, renames that must not replace fail with EINVAL, as on a file
// system without RENAME_NOREPLACE, each calling `onRefusal` first; an empty function restores
// them. Never set by the program.
void ForceNoReplaceUnsupported(std::function<void()> onRefusal);
// renameat2 with RENAME_NOREPLACE: 0, or the errno of the failure.
int RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);
