// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/trash/TrashFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "kit/files/MountInfo.h"
#include "kit/files/Paths.h"

namespace trash {

namespace {

// The nearest existing folder of `path` (itself, or a parent); empty where none can be seen.
std::string NearestExisting(std::string path) {
    for (;;) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            return path;
        }
        if (errno != ENOENT || path == "/" || path.empty()) {
            return std::string();
        }
        path = FolderOf(path);
    }
}

// Whether this process may make and remove names in the open folder `folder`.
bool Writable(int folder, int& err) {
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// mkdir -p with mode 0700 for every folder it makes.
void MakeFolders(const std::string& path) {
    if (path.empty() || path == "/" || ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        return;
    }
    if (errno == ENOENT) {
        MakeFolders(FolderOf(path));
        ::mkdir(path.c_str(), 0700);
    }
}

// `name` in `parent` as a real folder on mount `mount` (made 0700 where missing, with
// `bMake`), never through a link; with `owned`, it must belong to this user.
FileDescriptor OpenOwnFolder(int parent, const char* name, long long mount, bool owned, bool bMake,
                             int& err) {
    if (bMake && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        err = errno;
        return FileDescriptor();
    }
    FileDescriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        err = errno == ELOOP ? ENOTDIR : errno;
        return FileDescriptor();
    }
    if (MountIdAt(fd.get(), "") != mount) {
        err = EXDEV;
        return FileDescriptor();
    }
    if (owned && st.st_uid != ::getuid()) {
        err = EPERM;
        return FileDescriptor();
    }
    return fd;
}

// The trash `name` in the open folder `parent`, with its two folders, all on `mount`. Without
// `bMake` it only looks: a missing folder counts where its parent would take it, and the
// folders of the trash returned are not opened.
std::optional<TrashFolder> OpenTrashAt(int parent, const std::string& name, const std::string& path,
                                       const std::string& topdir, long long mount, bool bMake,
                                       int& err) {
    const bool owned = !topdir.empty();
    std::optional<TrashFolder> t(TrashFolder{path, topdir, FileDescriptor(), FileDescriptor()});
    const FileDescriptor trash = OpenOwnFolder(parent, name.c_str(), mount, owned, bMake, err);
    if (!trash) {
        return !bMake && err == ENOENT && Writable(parent, err) ? std::move(t) : std::nullopt;
    }
    for (FileDescriptor* sub : {&t->files, &t->info}) {
        *sub = OpenOwnFolder(trash.get(), sub == &t->files ? "files" : "info", mount, owned, bMake,
                             err);
        const bool usable = *sub ? bMake || Writable(sub->get(), err)
                                 : !bMake && err == ENOENT && Writable(trash.get(), err);
        if (!usable) {
            return std::nullopt;
        }
    }
    return t;
}

// $topdir/.Trash/$uid where $topdir/.Trash is a real folder with the sticky bit (the
// administrator's shared trash), else $topdir/.Trash-$uid; $topdir is where `mount` is mounted.
std::optional<TrashFolder> OpenTopdirTrash(long long mount, bool bMake, int& err) {
    const std::string topdir = MountPointOf(mount);
    const FileDescriptor top(
        topdir.empty() ? -1 : ::open(topdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Something mounted over the top folder since hides the mount's own.
    if (!top || MountIdAt(top.get(), "") != mount) {
        err = top || topdir.empty() ? EXDEV : errno;
        return std::nullopt;
    }
    const std::string uid = std::to_string(::getuid());
    struct stat st {};
    if (::fstatat(top.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0 && MountIdAt(top.get(), ".Trash") == mount) {
        const FileDescriptor shared(
            ::openat(top.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (shared) {
            if (auto t = OpenTrashAt(shared.get(), uid, JoinPath(topdir, ".Trash/" + uid), topdir,
                                     mount, bMake, err)) {
                return t;
            }
        }
    }
    return OpenTrashAt(top.get(), ".Trash-" + uid, JoinPath(topdir, ".Trash-" + uid), topdir, mount,
                       bMake, err);
}

// The home trash, whose file system is that of `mount`.
std::optional<TrashFolder> OpenHomeTrash(const std::string& home, long long mount, bool bMake,
                                         int& err) {
    if (bMake) {
        MakeFolders(FolderOf(home));
    }
    const FileDescriptor parent(::open(FolderOf(home).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        err = errno;
        if (bMake || err != ENOENT) {
            return std::nullopt;
        }
        // Its parents are still to be made: where the nearest one there would take them.
        const FileDescriptor nearest(
            ::open(NearestExisting(home).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!nearest || !Writable(nearest.get(), err)) {
            return std::nullopt;
        }
        return TrashFolder{home, std::string(), FileDescriptor(), FileDescriptor()};
    }
    return OpenTrashAt(parent.get(), FileNamePart(CString(home)).str(), home, std::string(), mount,
                       bMake, err);
}

std::optional<TrashFolder> Open(int folder, bool bMake, int& err) {
    const long long mount = MountIdAt(folder, "");
    if (mount < 0) {
        err = errno;
        return std::nullopt;
    }
    const std::string home = HomeTrashPath();
    const std::string nearest = home.empty() ? std::string() : NearestExisting(home);
    if (!nearest.empty() && MountIdAt(AT_FDCWD, nearest.c_str()) == mount) {
        // The home's mount has the home trash only: no second trash at its top.
        return OpenHomeTrash(home, mount, bMake, err);
    }
    return OpenTopdirTrash(mount, bMake, err);
}

}  // namespace

std::string HomeTrashPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/Trash";
    }
    const char* home = std::getenv("HOME");
    std::string homePath = home != nullptr ? home : "";
    if (homePath.empty()) {
        const struct passwd* pw = ::getpwuid(::getuid());
        homePath = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
    }
    return homePath.empty() ? std::string() : homePath + "/.local/share/Trash";
}

std::optional<TrashFolder> OpenTrashFor(int folder, int& err) {
    return Open(folder, true, err);
}

bool TrashReachable(int folder, int& err) {
    return Open(folder, false, err).has_value();
}

}  // namespace trash
