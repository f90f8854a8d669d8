// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "kit/files/FileException.h"

// The cause of a failed system call on a path, said once and plainly: "not found",
// "permission denied", "is a folder", "not a folder"; other errors as the C library says them.
std::string CauseText(int osError);

// "cannot read the rules file NAME: CAUSE", the name quoted for the terminal.
std::string RulesReadError(const std::string& path, const CFileException& error);
