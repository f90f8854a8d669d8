// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <set>
#include <string>

// What a dry run would have done so far, for the decisions that follow it: the names it would
// have given files and taken from them, and the folders it would have made. None of it is on
// disk: the run's own checks ask it wherever they would have met the run's own work.
class DryRunPlan {
public:
    // The folders the run would have made (FolderKey spelling), for MakeFolders.
    std::set<std::string>& Folders() { return m_folders; }
    bool FolderPlanned(const std::string& folder) const;

    // `source` would now stand under `target`.
    void Place(const std::string& target, const std::string& source);
    // `source` would have left its name.
    void Free(const std::string& source) { m_freed.insert(source); }
    // The source the run would have put under `target`, or null. In a folder that does not
    // tell upper from lower case (asked of the file system once), a name that differs only in
    // case is the same name.
    const std::string* PlacedAt(const std::string& target) const;
    bool Freed(const std::string& path) const { return m_freed.count(path) != 0; }
    // The room the files it would have copied take on file system `fs` (its device), in bytes:
    // each file checked for room finds the room the ones before it took gone.
    unsigned long long& Taken(unsigned long long fs) { return m_taken[fs]; }

private:
    // The name with its case folded where its folder folds case, else empty.
    std::string FoldedKey(const std::string& target) const;

    std::set<std::string> m_folders;
    std::map<std::string, std::string> m_placed;      // target -> source
    std::map<std::string, std::string> m_folded;      // folded target -> target, where folding
    mutable std::map<std::string, bool> m_foldsCase;  // by folder, asked once
    std::set<std::string> m_freed;
    std::map<unsigned long long, unsigned long long> m_taken;
};

// Whether the folder `folder` takes names that differ only in case for one (a case-insensitive
// file system): asked by looking up a name of it, or the folder's own, with its case changed.
bool FolderFoldsCase(const std::string& folder);
