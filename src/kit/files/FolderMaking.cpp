// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/FolderMaking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "kit/files/Paths.h"

namespace {

// Whether mkdir would make `folder` in its parent: 0, or the errno it would fail with.
int WouldMake(const std::string& folder, const std::set<std::string>& planned) {
    const std::string parent = FolderOf(folder);
    // `planned` holds keys without trailing separators, so the parent is brought to that form
    // before the lookup.
    if (planned.count(FolderKey(parent)) != 0) {
        return 0;  // a folder the run makes is its own to write
    }
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    // A new entry needs write and search permission on the parent; AT_EACCESS tests the effective
    // ids, as mkdir does.
    return ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

std::string FolderKey(std::string folder) {
    // Stops at one character, so "///" becomes "/" and an empty text stays empty.
    while (folder.size() > 1 && folder.back() == kPathSeparator) {
        folder.pop_back();
    }
    return folder;
}

bool MakeFolders(const std::string& folder, std::vector<std::string>& made, int& error,
                 std::set<std::string>* planned) {
    // Without this, "a/b/" would be split at its last slash and "a/b" taken for its parent.
    if (FolderKey(folder) != folder) {
        return MakeFolders(FolderKey(folder), made, error, planned);
    }
    struct stat st {};
    if ((planned != nullptr && planned->count(FolderKey(folder)) != 0) ||
        ::stat(folder.c_str(), &st) == 0) {
        return true;
    }
    const std::size_t slash = folder.rfind('/');
    // The parent comes first: "a/b/c" makes "a", then "a/b", then itself. The recursion ends at
    // "a", which has no slash, and at "/a", whose slash is at 0.
    if (slash != std::string::npos && slash > 0 &&
        !MakeFolders(folder.substr(0, slash), made, error, planned)) {
        return false;
    }
    if (planned != nullptr) {
        error = WouldMake(folder, *planned);
        if (error != 0) {
            return false;
        }
        // Lets WouldMake accept this folder as a parent of the next one down, although it is not
        // on disk.
        planned->insert(FolderKey(folder));
        made.push_back(folder);
        return true;
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
        made.push_back(folder);
        return true;
    }
    error = errno;
    // `error` keeps EEXIST even when this returns true, so it means something only after false.
    return error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
