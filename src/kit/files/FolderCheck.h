// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// 0 when `folder` can be opened as a folder to read, else the cause (an errno value).
int FolderOpenError(const std::string& folder);
// Whether two paths name one and the same folder (device and inode), however spelt or linked;
// false when either cannot be looked at.
bool SameFolder(const std::string& a, const std::string& b);
