// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <set>
#include <string>
#include <vector>

// mkdir -p: makes `folder` and the folders above it that are missing; those made go into
// `made`, outermost first. False with `error` set where one cannot be made (a folder made by
// someone else meanwhile is no error, and not ours to announce; a file or a dangling link
// under the name is no folder to sort into).
//
// With `planned` (a dry run's folders so far), nothing is made: it answers whether the same
// calls would make them, taking the folders in `planned` as made, and adds those it would make.
bool MakeFolders(const std::string& folder, std::vector<std::string>& made, int& error,
                 std::set<std::string>* planned = nullptr);

// `folder` without the separators at its end (the root stays "/"), as a dry run's folders are
// kept.
std::string FolderKey(std::string folder);
