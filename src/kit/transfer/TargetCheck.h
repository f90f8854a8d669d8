// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <string>

#include "kit/transfer/SourceFile.h"
#include "kit/transfer/TransferResult.h"

// A target: `name` in the open folder `folder`, or a whole path with AT_FDCWD. Every step
// reaches it through that folder, so a folder swapped for a link meanwhile is never followed.
struct TargetPlace {
    int folder = AT_FDCWD;
    std::string name;
    dev_t device = 0;  // the folder's file system, 0 where not known
    // Where the program's temporary files go, relative to `folder`.
    std::string Dir() const;
};
inline TargetPlace PathPlace(const std::string& path) {
    return {AT_FDCWD, path};
}

// Refuses a target that names the source, a folder or a read-only file. `exists` tells
// whether anything stands under the target's name; `made` gets what stands there. The move,
// the copy and the tool's dry run all ask this one check.
TransferResult CheckTarget(const SourceFile& source, const std::string& sourcePath,
                           const TargetPlace& target, bool& exists, struct stat* made = nullptr);
