// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <string>

// The `.trashinfo` file that tells a file manager where a trashed file came from.
namespace trash {

// Every byte but the unreserved ones and '/' as %XX: a path's bytes exactly, whatever they are.
std::string PercentEncode(const std::string& bytes);
// The inverse; a malformed escape is kept as it stands.
std::string PercentDecode(const std::string& text);
// "[Trash Info]", "Path=" (encoded) and "DeletionDate=" (local time, to the second).
std::string TrashInfoText(const std::string& path, std::time_t when);
// The `tries`-th name for `name` in a trash: the name itself, then "a.2.pdf", "a.3.pdf", ...
// A name too long to carry ".trashinfo" and a number is shortened before its extension.
std::string TrashName(const std::string& name, int tries);

}  // namespace trash
