// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

#include "kit/FileDescriptor.h"

namespace trash {

// An opened trash: its `files` and `info` folders, both on the file system it serves.
struct TrashFolder {
    std::string path;    // the trash itself
    std::string topdir;  // the top folder of its file system; empty for the home trash
    FileDescriptor files, info;
};

// The trash for a file on `device` in the folder `folder` (an absolute path without links):
// the home trash when it lies on that file system, else the file system's own, made where
// missing. Nullopt with `err` set where none is usable: a trash is never on another file system.
std::optional<TrashFolder> OpenTrashFor(dev_t device, const std::string& folder, int& err);

// The home trash's path: $XDG_DATA_HOME/Trash, by default ~/.local/share/Trash.
std::string HomeTrashPath();

}  // namespace trash
