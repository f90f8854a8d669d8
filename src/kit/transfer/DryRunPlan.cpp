// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/DryRunPlan.h"

#include <dirent.h>
#include <sys/stat.h>

#include "kit/files/FolderMaking.h"
#include "kit/files/Paths.h"
#include "kit/text/CString.h"

namespace {

// The name with its first ASCII letter in the other case; empty where it has none.
std::string OtherCase(const std::string& name) {
    std::string other = name;
    for (char& c : other) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            return other;
        }
        // Bytes of multi-byte UTF-8 characters fall in neither range and are passed over: "2b.txt"
        // gives "2B.txt", "Read" gives "read".
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            return other;
        }
    }
    return std::string();
}

// Whether `path` and `other` name one file; false where `other` names none.
bool SameEntry(const std::string& path, const std::string& other) {
    struct stat a {};
    struct stat b {};
    // Device and inode together identify a file; lstat compares a link itself, not what it points
    // to.
    return ::lstat(path.c_str(), &a) == 0 && ::lstat(other.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool FolderFoldsCase(const std::string& folder) {
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string other = OtherCase(name);
            // A name without an ASCII letter cannot show folding, so the search goes on; the first
            // usable name decides for the whole folder.
            if (name == "." || name == ".." || other.empty()) {
                continue;
            }
            const bool folds = SameEntry(JoinPath(folder, name), JoinPath(folder, other));
            ::closedir(dir);
            return folds;
        }
        ::closedir(dir);
    }
    // An empty folder: its own name, looked up in its parent (the same file system, unless it
    // is a mount's top).
    const std::string name = FileNamePart(CString(folder)).str();
    const std::string other = OtherCase(name);
    return !other.empty() && SameEntry(folder, JoinPath(FolderOf(folder), other));
}

bool DryRunPlan::FolderPlanned(const std::string& folder) const {
    return m_folders.count(FolderKey(folder)) != 0;
}

std::string DryRunPlan::FoldedKey(const std::string& target) const {
    const std::string folder = FolderOf(target);
    auto it = m_foldsCase.find(folder);
    if (it == m_foldsCase.end()) {
        // A planned folder is not on disk to be asked, so it counts as telling case apart. Either
        // answer is kept for later targets there.
        it = m_foldsCase.emplace(folder, !FolderPlanned(folder) && FolderFoldsCase(folder)).first;
    }
    if (!it->second) {
        return std::string();
    }
    // Only the name is folded, the folder keeps its spelling: "/d/a.txt" gives "/d/A.TXT".
    CString name = FileNamePart(CString(target));
    name.MakeUpper();
    return JoinPath(folder, name.str());
}

void DryRunPlan::Place(const std::string& target, const std::string& source) {
    m_placed[target] = source;
    const std::string folded = FoldedKey(target);
    if (!folded.empty()) {
        m_folded[folded] = target;
    }
}

// The pointer leads into m_placed and stays valid while the plan lives, but a later Place for the
// same target changes the string behind it.
const std::string* DryRunPlan::PlacedAt(const std::string& target) const {
    const auto it = m_placed.find(target);
    if (it != m_placed.end()) {
        return &it->second;
    }
    // Without a placed file in a folding folder no alias can exist, which spares the file system
    // lookup.
    if (m_folded.empty()) {
        return nullptr;
    }
    const std::string folded = FoldedKey(target);
    const auto alias = folded.empty() ? m_folded.end() : m_folded.find(folded);
    // The inner find needs no check: Place fills m_placed before m_folded, and neither loses
    // entries. After "/d/A.txt" is placed, "/d/a.TXT" folds to "/d/A.TXT", which leads to
    // "/d/A.txt" and its source.
    return alias == m_folded.end() ? nullptr : &m_placed.find(alias->second)->second;
}
