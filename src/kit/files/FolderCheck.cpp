// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/FolderCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>

#include "kit/files/FileDescriptor.h"

// Answers questions about folders by asking the kernel: a trial open with O_DIRECTORY, which fails
// with ENOTDIR on a plain file, and a comparison of stat results.
int FolderOpenError(const std::string& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? 0 : errno;
}

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // One S_ISDIR test covers both paths, since equal device and inode mean the same object.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
