// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/FileRecord.h"

const char* OutcomeName(FileOutcome outcome) {
    switch (outcome) {
        case FileOutcome::pending:
            return "pending";
        case FileOutcome::moved:
            return "moved";
        case FileOutcome::copied:
            return "copied";
        case FileOutcome::alreadySorted:
            return "already sorted";
        case FileOutcome::left:
            return "left";
        case FileOutcome::gone:
            return "gone";
    }
    return "left";
}
