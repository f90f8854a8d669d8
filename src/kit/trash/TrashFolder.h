// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "kit/files/FileDescriptor.h"

namespace trash {

// An opened trash: its `files` and `info` folders, both on the mount it serves.
struct TrashFolder {
    std::string path;    // the trash itself
    std::string topdir;  // the top folder of its mount; empty for the home trash
    FileDescriptor files, info;
};

// The trash for a file in the open folder `folder`. It is chosen by the mount that holds the
// folder, since a rename works only within one mount: the home trash when it lies on that mount,
// else the mount's own at its top folder ($topdir/.Trash/$uid where the administrator made a shared
// one, else $topdir/.Trash-$uid), made where missing. Nullopt with `err` set where none is usable;
// a trash is never on another mount and never reached through a link.
std::optional<TrashFolder> OpenTrashFor(int folder, int& err);
// Whether OpenTrashFor would find or make a trash for `folder`; nothing is made.
bool TrashReachable(int folder, int& err);

// The home trash's path: $XDG_DATA_HOME/Trash, by default ~/.local/share/Trash.
std::string HomeTrashPath();

}  // namespace trash
