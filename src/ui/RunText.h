// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SortRun.h"
#include "kit/text/CString.h"

// Files that moved without their permission bits, where the target's file system has none (a
// FAT or exFAT stick): a sentence to say once per run, or empty.
CString ModeUnkeptText(const SortRunResult& result);
