// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConflictPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "kit/files/FileDescriptor.h"
#include "kit/files/FileIo.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "name (N).ext" for `target`'s N; the extension is the part from the last dot, as the run
// sees it.
std::string Numbered(const std::string& target, int n) {
    const std::size_t slash = target.rfind('/');
    const std::size_t dot = target.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? target.substr(0, dot) : target;
    const std::string extension = hasExtension ? target.substr(dot) : "";
    return stem + " (" + std::to_string(n) + ")" + extension;
}

// Whether `candidate` is taken, by a file or by a dry run's earlier transfer; `same` tells
// whether what takes it holds the bytes of `source`, `compareError` why that could not be told.
bool Taken(const std::string& candidate, const std::string& source, const PlannedTargets* planned,
           bool& same, int& compareError) {
    // What the run would have put there holds its source's bytes.
    if (const std::string* plannedSource = planned ? planned->PlacedAt(candidate) : nullptr) {
        same = *plannedSource == source || SameContent(source, *plannedSource, &compareError);
        return true;
    }
    if (!Exists(candidate)) {
        return false;
    }
    same = SameContent(source, candidate, &compareError);
    return true;
}

TargetChoice CannotCompare(int compareError, TransferResult* why) {
    if (why != nullptr) {
        *why = {TransferCheck::cannotCompare, compareError};
    }
    return TargetChoice::leave;
}

}  // namespace

TargetChoice ChooseForTakenName(Conflict mode, const std::string& source, std::string& target,
                                const PlannedTargets* planned, TransferResult* why) {
    // A dry run's earlier transfer to this name.
    const std::string* plannedSource = planned != nullptr ? planned->PlacedAt(target) : nullptr;
    const bool taken = plannedSource != nullptr || Exists(target);
    if (!taken) {
        return TargetChoice::keepExisting;  // free now: a file arriving meanwhile is kept
    }
    switch (mode) {
        case Conflict::replace:
            return TargetChoice::replace;
        case Conflict::skip:
            return TargetChoice::skip;
        case Conflict::rename:
            break;
    }
    int compareError = 0;
    bool same = false;
    Taken(target, source, planned, same, compareError);
    if (compareError != 0) {
        return CannotCompare(compareError, why);
    }
    if (same) {
        return TargetChoice::alreadySorted;
    }
    // A name that is the source itself (destination = source folder) is no conflict to solve.
    struct stat sourceStat {};
    struct stat targetStat {};
    if (::stat(source.c_str(), &sourceStat) == 0 && ::stat(target.c_str(), &targetStat) == 0 &&
        sourceStat.st_dev == targetStat.st_dev && sourceStat.st_ino == targetStat.st_ino) {
        return TargetChoice::replace;  // fails as the same file
    }
    // The numbered names that earlier runs gave this file's name: one that holds the same bytes
    // is this file sorted already (a copying watch would otherwise add a copy at every change);
    // the first free one takes the file.
    for (int n = 1;; ++n) {
        const std::string candidate = Numbered(target, n);
        bool sameBytes = false;
        if (!Taken(candidate, source, planned, sameBytes, compareError)) {
            target = candidate;
            return TargetChoice::keepExisting;
        }
        if (compareError != 0) {
            return CannotCompare(compareError, why);
        }
        if (sameBytes) {
            target = candidate;
            return TargetChoice::alreadySorted;
        }
    }
}
