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

// "name (N).ext" for the first N from 1 whose name is free; the extension is the part from the
// last dot, as the run sees it.
std::string FreeName(const std::string& target, const PlannedTargets* planned) {
    const std::size_t slash = target.rfind('/');
    const std::size_t dot = target.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? target.substr(0, dot) : target;
    const std::string extension = hasExtension ? target.substr(dot) : "";
    for (int n = 1;; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!Exists(candidate) && (planned == nullptr || planned->PlacedAt(candidate) == nullptr)) {
            return candidate;
        }
    }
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
    // What the run would have put there holds its source's bytes.
    const bool same =
        plannedSource != nullptr
            ? *plannedSource == source || SameContent(source, *plannedSource, &compareError)
            : SameContent(source, target, &compareError);
    if (compareError != 0) {
        if (why != nullptr) {
            *why = {TransferCheck::cannotCompare, compareError};
        }
        return TargetChoice::leave;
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
    target = FreeName(target, planned);
    return TargetChoice::keepExisting;
}
