// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/TransferResult.h"

#include <cstring>

// Turns a transfer's outcome into a short text for a person. The check picks the sentence; nErrno
// is read only for none, cannotCompare and sourceNotRemoved, so an errno stored beside another
// check does not show in the text. The switch has no default, which lets a compiler warn when a
// new check has no case here; a value that matches no case falls through to the last return.
std::string TransferResult::Cause() const {
    switch (check) {
        case TransferCheck::none:
            // Success gives an empty text.
            return nErrno == 0 ? std::string() : std::strerror(nErrno);
        case TransferCheck::sameFile:
            return "source and target are the same file";
        case TransferCheck::targetIsFolder:
            return "a folder of that name is in the way";
        case TransferCheck::targetReadOnly:
            return "the existing target is read-only";
        case TransferCheck::inUse:
            return "the file is in use by another program";
        case TransferCheck::sourceChanged:
            return "the original changed during the move and was kept";
        case TransferCheck::notRegularFile:
            return "not a regular file";
        case TransferCheck::noDestination:
            return "the rule has no destination folder";
        case TransferCheck::targetExists:
            return "a different file of that name is already there";
        case TransferCheck::gone:
            return "the file was moved or deleted by another program";
        case TransferCheck::targetChanged:
            return "the file of the same bytes there changed, so the original was kept";
        case TransferCheck::targetFromThisRun:
            return "this run already put another file under that name";
        case TransferCheck::noTrash:
            return "no trash could keep the file there";
        case TransferCheck::cannotCompare:
            // Needs nErrno set along with the check: Refused() leaves it 0, and strerror would
            // then describe no error.
            return std::string("cannot compare it with the file there: ") + std::strerror(nErrno);
        case TransferCheck::sourceNotRemoved:
            return std::string("cannot delete the original: ") + std::strerror(nErrno);
    }
    return "unknown failure";
}
