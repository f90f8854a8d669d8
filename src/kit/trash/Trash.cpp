// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/trash/Trash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include "kit/files/FileDescriptor.h"
#include "kit/files/FileIo.h"
#include "kit/files/NoReplaceRename.h"
#include "kit/files/Paths.h"
#include "kit/trash/TrashFolder.h"
#include "kit/trash/TrashInfo.h"

namespace trash {

namespace {

// The absolute path of an open folder, as the kernel names it (no links in it).
bool FolderPath(int folder, std::string& path) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer || buffer[0] != '/') {
        return false;
    }
    path.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// What Path= holds: the whole path in the home trash, the path below the top folder in a
// mount's own trash (so it still holds when the medium is mounted elsewhere).
std::string PathField(const TrashFolder& trash, const std::string& original) {
    if (trash.topdir.empty()) {
        return original;
    }
    return trash.topdir == "/" ? original.substr(1) : original.substr(trash.topdir.size() + 1);
}

// Reserves a name with its `.trashinfo` (created exclusively), tells `before` where the file
// goes, then renames the file into `files` under that name without replacing anything; a
// taken name tries the next one.
std::optional<Trashed> MoveInto(const TrashFolder& trash, int folder, const std::string& name,
                                const std::string& original, int& err,
                                const BeforeTrashing& before) {
    const std::string text = TrashInfoText(PathField(trash, original), std::time(nullptr));
    for (int tries = 1; tries <= 10000; ++tries) {
        const std::string trashName = TrashName(name, tries);
        const std::string infoName = trashName + ".trashinfo";
        FileDescriptor info(::openat(trash.info.get(), infoName.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info) {
            if (errno == EEXIST) {
                continue;
            }
            err = errno;
            return std::nullopt;
        }
        const bool written = WriteAll(info.get(), text.data(), text.size());
        const int writeError = errno;
        if (!written || ::close(info.release()) != 0) {
            err = written ? errno : writeError;
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            return std::nullopt;
        }
        struct stat st {};
        if (::fstatat(trash.files.get(), trashName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);  // a file without its note
            continue;
        }
        const Trashed trashed{trash.path + "/files/" + trashName, trash.path + "/info/" + infoName};
        if (before) {
            before(trashed.file);
        }
        // Where the file system refuses RENAME_NOREPLACE (FUSE, NFS), its fallbacks keep the
        // promise: nothing in the trash is replaced.
        err = RenameWithoutReplacing(folder, name.c_str(), trash.files.get(), trashName.c_str());
        if (err == 0) {
            return trashed;
        }
        ::unlinkat(trash.info.get(), infoName.c_str(), 0);
        if (err != EEXIST) {
            return std::nullopt;
        }
    }
    err = EEXIST;
    return std::nullopt;
}

}  // namespace

std::optional<Trashed> MoveToTrashAt(int folder, const std::string& name, int& err,
                                     const BeforeTrashing& before) {
    if (folder == AT_FDCWD) {
        const std::string folderName = FolderOf(name);
        FileDescriptor opened(::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!opened) {
            err = errno;
            return std::nullopt;
        }
        return MoveToTrashAt(opened.get(), FileNamePart(CString(name)).str(), err, before);
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        err = EINVAL;
        return std::nullopt;
    }
    struct stat st {};
    std::string folderPath;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        return std::nullopt;
    }
    if (!FolderPath(folder, folderPath)) {
        err = ENOENT;
        return std::nullopt;
    }
    auto trash = OpenTrashFor(folder, err);
    if (!trash) {
        return std::nullopt;
    }
    return MoveInto(*trash, folder, name, JoinPath(folderPath, name), err, before);
}

std::optional<Trashed> MoveToTrash(const std::string& path, int& err) {
    return MoveToTrashAt(AT_FDCWD, path, err);
}

bool CanTrashFrom(int folder, int& err) {
    return TrashReachable(folder, err);
}

std::string InfoOf(const std::string& trashedFile) {
    return FolderOf(FolderOf(trashedFile)) + "/info/" + FileNamePart(CString(trashedFile)).str() +
           ".trashinfo";
}

bool RestoreFromTrashAt(const std::string& trashedFile, int folder, const std::string& name,
                        int& err) {
    err = RenameWithoutReplacing(AT_FDCWD, trashedFile.c_str(), folder, name.c_str());
    if (err != 0) {
        return false;
    }
    // Back in place: its note in the trash would only offer a file that is no longer there.
    ::unlink(InfoOf(trashedFile).c_str());
    return true;
}

bool RestoreFromTrash(const std::string& trashedFile, const std::string& original, int& err) {
    return RestoreFromTrashAt(trashedFile, AT_FDCWD, original, err);
}

}  // namespace trash
