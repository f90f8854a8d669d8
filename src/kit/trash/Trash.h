// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>

// The freedesktop.org trash: a file put there can be restored by any file manager.
namespace trash {

struct Trashed {
    std::string file;  // the file, in the trash's `files` folder
    std::string info;  // its `.trashinfo`
};

// Told where a file will stand in the trash once its name there is reserved and before it
// moves, so that someone can write that down first. It may be told a second place, when the
// first was taken meanwhile.
using BeforeTrashing = std::function<void(const std::string& trashedFile)>;

// Moves `path` (not following a final symbolic link) into the trash of its own mount.
// Without a usable trash, nothing moves: returns nullopt with `err` set.
std::optional<Trashed> MoveToTrash(const std::string& path, int& err);

// The same for `name` in the open folder `folder` (or a whole path with AT_FDCWD).
std::optional<Trashed> MoveToTrashAt(int folder, const std::string& name, int& err,
                                     const BeforeTrashing& before = {});

// Whether a file of the open folder `folder` could be moved into a trash; nothing is made.
bool CanTrashFrom(int folder, int& err);

// Puts a trashed file back under `original`, only while that name is free, and drops its
// `.trashinfo`. False with `err` set otherwise.
bool RestoreFromTrash(const std::string& trashedFile, const std::string& original, int& err);
// The same, into the open folder `folder` under `name`.
bool RestoreFromTrashAt(const std::string& trashedFile, int folder, const std::string& name,
                        int& err);
// The `.trashinfo` of a file in a trash's `files` folder.
std::string InfoOf(const std::string& trashedFile);

}  // namespace trash
