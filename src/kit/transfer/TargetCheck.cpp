// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/TargetCheck.h"

#include <cerrno>

#include "kit/files/Paths.h"

std::string TargetPlace::Dir() const {
    return folder == AT_FDCWD ? FolderOf(name) : std::string(".");
}

TransferResult CheckTarget(const SourceFile& source, const std::string& sourcePath,
                           const TargetPlace& target, bool& exists, struct stat* made) {
    exists = false;
    struct stat entry {};
    if (::fstatat(target.folder, target.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? TransferResult::Success() : TransferResult::Error(errno);
    }
    exists = true;
    if (made != nullptr) {
        *made = entry;
    }
    struct stat dst = entry;
    if (S_ISLNK(entry.st_mode) && ::fstatat(target.folder, target.name.c_str(), &dst, 0) != 0) {
        return TransferResult::Success();  // a dangling link: replaced like a file
    }
    const struct stat& src = source.Stat();
    struct stat followed {};
    // A link in the source folder that points at the target is the target, too: replacing the
    // target by the link would leave a link to nothing.
    const bool linkToTarget = source.IsLink() && ::stat(sourcePath.c_str(), &followed) == 0 &&
                              followed.st_dev == dst.st_dev && followed.st_ino == dst.st_ino;
    const bool sameEntry = entry.st_dev == src.st_dev && entry.st_ino == src.st_ino;
    if ((dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) || linkToTarget || sameEntry) {
        return TransferResult::Refused(TransferCheck::sameFile);
    }
    if (S_ISDIR(dst.st_mode)) {
        return TransferResult::Refused(TransferCheck::targetIsFolder);
    }
    if ((dst.st_mode & 0222) == 0) {
        return TransferResult::Refused(TransferCheck::targetReadOnly);
    }
    return TransferResult::Success();
}
