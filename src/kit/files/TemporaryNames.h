// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "kit/files/FileDescriptor.h"

// The one rule for the program's temporary files: ".dorvalex-", eight random lower-case letters
// or digits, ".tmp" (".dorvalex-k3x9q0ab.tmp"). A copy is written under such a name beside its
// target, an original hides under one before its delete, and the rules file is saved through
// one; the folder watch takes such names for the program's own and ignores them.
inline constexpr std::string_view kTemporaryPrefix = ".dorvalex-";

// A fresh temporary name in `folder` ("." for the folder a descriptor is opened at): the folder,
// a separator, then the name.
std::string TemporaryNameIn(const std::string& folder);
// Whether a file name (no folder) follows the rule. A user's own dot-file of a similar shape
// (".notes-k3x9q0ab.tmp") does not.
bool IsTemporaryName(std::string_view name);

// Creates a new temporary file in `folder`, exclusively, with `mode` less the umask. On success
// `path` holds its path; on failure errno tells why.
FileDescriptor CreateTemporaryFile(const std::string& folder, unsigned mode, std::string& path);
