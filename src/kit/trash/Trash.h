// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// The freedesktop.org trash: a file put there can be restored by any file manager.
namespace trash {

struct Trashed {
    std::string file;  // the file, in the trash's `files` folder
    std::string info;  // its `.trashinfo`
};

// Moves `path` (not following a final symbolic link) into the trash of its own file system.
// Without a usable trash, nothing moves: returns nullopt with `err` set.
std::optional<Trashed> MoveToTrash(const std::string& path, int& err);

// The same for `name` in the open folder `folder` (or a whole path with AT_FDCWD).
std::optional<Trashed> MoveToTrashAt(int folder, const std::string& name, int& err);

// Puts a trashed file back under `original`, only while that name is free, and drops its
// `.trashinfo`. False with `err` set otherwise.
bool RestoreFromTrash(const std::string& trashedFile, const std::string& original, int& err);

}  // namespace trash
