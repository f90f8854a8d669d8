// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "kit/text/CString.h"

// The path separator of this platform; every place that joins or splits a path uses it.
constexpr char kPathSeparator = '/';
// The root folder: where the first folder browser of a process opens.
inline constexpr const char* kRootFolder = "/";

// The folder part of a path: everything before the last separator; "." when there is none,
// the root when it is the first character.
inline std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string(1, kPathSeparator) : path.substr(0, slash);
}

// `name` in `folder`, without a doubled separator after the root.
inline std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder == kRootFolder ? kRootFolder + name : folder + kPathSeparator + name;
}

// Everything after the last separator; the whole text when there is none.
inline CString FileNamePart(const CString& path) {
    const CString::Index slash = path.ReverseFind(kPathSeparator);
    return slash < 0 ? path : path.Mid(slash + 1);
}
