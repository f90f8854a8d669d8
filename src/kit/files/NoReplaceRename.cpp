// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/NoReplaceRename.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

struct Seams {
    std::function<void()> noReplaceRefusal;
    bool linksRefused = false;
    std::function<void()> linkRefusal;
};

Seams& TheSeams() {
    static Seams seams;
    return seams;
}

// "Not here" from a file system, as coreutils reads these answers: try the next way.
bool NotSupportedHere(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

int RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    if (TheSeams().noReplaceRefusal) {
        TheSeams().noReplaceRefusal();
        return EINVAL;
    }
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int Link(int fromFolder, const char* from, int toFolder, const char* to) {
    if (TheSeams().linksRefused) {
        if (TheSeams().linkRefusal) {
            TheSeams().linkRefusal();
        }
        return EPERM;
    }
    return ::linkat(fromFolder, from, toFolder, to, 0) == 0 ? 0 : errno;
}

// Links refused by the file system itself (FAT: EPERM), as opposed to a refusal of this link.
bool LinksUnsupported(int err) {
    return err == EPERM || NotSupportedHere(err);
}

}  // namespace

int RenameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to,
                           NoReplaceWay* way) {
    NoReplaceWay unused;
    NoReplaceWay& taken = way != nullptr ? *way : unused;
    taken = NoReplaceWay::rename;
    const int renamed = RenameNoReplace(fromFolder, from, toFolder, to);
    if (!NotSupportedHere(renamed)) {
        return renamed;
    }
    taken = NoReplaceWay::link;
    const int linked = Link(fromFolder, from, toFolder, to);
    if (linked == 0) {
        if (::unlinkat(fromFolder, from, 0) == 0 || errno == ENOENT) {
            return 0;  // the old name went, by this call or another program's meanwhile
        }
        // Under both names: the new one goes again, so the file stays where it was; but only
        // while the old name still holds it, lest the file lose its last name.
        const int err = errno;
        struct stat old {};
        struct stat made {};
        if (::fstatat(fromFolder, from, &old, AT_SYMLINK_NOFOLLOW) != 0) {
            return 0;
        }
        if (::fstatat(toFolder, to, &made, AT_SYMLINK_NOFOLLOW) == 0 && old.st_dev == made.st_dev &&
            old.st_ino == made.st_ino) {
            ::unlinkat(toFolder, to, 0);
        }
        return err;
    }
    if (!LinksUnsupported(linked)) {
        return linked;  // EEXIST, EXDEV, or a failure the rename would meet as well
    }
    taken = NoReplaceWay::checkedRename;
    struct stat standing {};
    if (::fstatat(toFolder, to, &standing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno;
}

void ForceNoReplaceUnsupported(std::function<void()> onRefusal) {
    TheSeams().noReplaceRefusal = std::move(onRefusal);
}

void ForceLinksUnsupported(bool refused, std::function<void()> onRefusal) {
    TheSeams().linksRefused = refused;
    TheSeams().linkRefusal = std::move(onRefusal);
}
