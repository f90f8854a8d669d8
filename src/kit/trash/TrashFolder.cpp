// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/trash/TrashFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "kit/files/Paths.h"

namespace trash {

namespace {

// The device of `path`, or of its nearest existing parent; 0 where none can be seen.
dev_t DeviceOfNearest(std::string path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            return st.st_dev;
        }
        if (errno != ENOENT || path == "/" || path.empty()) {
            return 0;
        }
        path = FolderOf(path);
    }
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

// `name` in `parent` as a real folder on `device` (made 0700 where missing), never through a
// link; with `owned`, it must belong to this user.
FileDescriptor OpenOwnFolder(int parent, const char* name, dev_t device, bool owned, int& err) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        err = errno;
        return FileDescriptor();
    }
    FileDescriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        err = errno == ELOOP ? ENOTDIR : errno;
        return FileDescriptor();
    }
    if (st.st_dev != device) {
        err = EXDEV;
        return FileDescriptor();
    }
    if (owned && st.st_uid != ::getuid()) {
        err = EPERM;
        return FileDescriptor();
    }
    return fd;
}

// The trash at `path` with its two folders, all on `device`.
std::optional<TrashFolder> OpenTrashAt(const std::string& path, const std::string& topdir,
                                       dev_t device, int& err) {
    const bool owned = !topdir.empty();
    FileDescriptor parent(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        err = errno;
        return std::nullopt;
    }
    const std::string name = FileNamePart(CString(path)).str();
    FileDescriptor trash = OpenOwnFolder(parent.get(), name.c_str(), device, owned, err);
    if (!trash) {
        return std::nullopt;
    }
    TrashFolder t{path, topdir, FileDescriptor(), FileDescriptor()};
    t.files = OpenOwnFolder(trash.get(), "files", device, owned, err);
    if (t.files) {
        t.info = OpenOwnFolder(trash.get(), "info", device, owned, err);
    }
    if (!t.info) {
        return std::nullopt;
    }
    return t;
}

// The top folder of the file system `device` that holds `folder`.
std::string TopDirectory(dev_t device, std::string folder) {
    while (folder != "/") {
        const std::string parent = FolderOf(folder);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) {
            break;
        }
        folder = parent;
    }
    return folder;
}

// $topdir/.Trash/$uid where $topdir/.Trash is a real folder with the sticky bit (the
// administrator's shared trash), else $topdir/.Trash-$uid.
std::optional<TrashFolder> OpenTopdirTrash(dev_t device, const std::string& folder, int& err) {
    const std::string topdir = TopDirectory(device, folder);
    const std::string uid = std::to_string(::getuid());
    const std::string shared = JoinPath(topdir, ".Trash");
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
        st.st_dev == device) {
        if (auto t = OpenTrashAt(shared + "/" + uid, topdir, device, err)) {
            return t;
        }
    }
    return OpenTrashAt(JoinPath(topdir, ".Trash-" + uid), topdir, device, err);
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

std::optional<TrashFolder> OpenTrashFor(dev_t device, const std::string& folder, int& err) {
    const std::string home = HomeTrashPath();
    if (!home.empty() && DeviceOfNearest(home) == device) {
        // The home's file system has the home trash only: no second trash at its top.
        MakeFolders(FolderOf(home));
        return OpenTrashAt(home, std::string(), device, err);
    }
    return OpenTopdirTrash(device, folder, err);
}

}  // namespace trash
