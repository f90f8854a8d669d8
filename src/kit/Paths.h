// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/CString.h"

// The path separator of this platform; every place that joins or splits a path uses it.
constexpr char kPathSeparator = '/';
// The root folder: where the first folder browser of a process opens.
inline constexpr const char* kRootFolder = "/";

// Everything after the last separator; the whole text when there is none.
inline CString FileNamePart(const CString& path) {
    const CString::Index slash = path.ReverseFind(kPathSeparator);
    return slash < 0 ? path : path.Mid(slash + 1);
}
