// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>
#include <string>

// Why a copy or move was refused, when no system call failed.
enum class TransferCheck {
    none,
    sameFile,           // source and target name one file
    targetIsFolder,     // a folder stands under the target's name
    targetReadOnly,     // an existing target has no write bit
    inUse,              // another program still writes the source
    sourceChanged,      // the source path no longer names the file that was copied
    notRegularFile,     // a FIFO, device or socket named like a document
    noDestination,      // the rule names no destination folder
    sourceNotRemoved,   // copied, but the original could not be deleted (errno says why)
    targetExists,       // a file of that name is there and is to be kept
    gone,               // the source was moved or deleted by someone else first
    targetChanged,      // the target of a duplicate changed before the original went
    targetFromThisRun,  // the run itself put a file of another source under that name
    noTrash,            // no trash could keep what stands under the name (errno says why)
    cannotCompare,      // the file there could not be compared with the source (errno)
};

// The outcome of one file's transfer: success, or the check or system error that stopped it.
struct TransferResult {
    TransferCheck check = TransferCheck::none;
    int nErrno = 0;

    bool Ok() const { return check == TransferCheck::none && nErrno == 0; }
    // A short sentence for a person: "No space left on device", "file is in use by another
    // program", "cannot delete the original: Read-only file system".
    std::string Cause() const;

    static TransferResult Success() { return {}; }
    static TransferResult Refused(TransferCheck why) { return {why, 0}; }
    static TransferResult Error(int err) { return {TransferCheck::none, err != 0 ? err : EIO}; }
};
