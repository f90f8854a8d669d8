// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/FileDescriptor.h"

// Change notification for a folder tree, on inotify: files created, deleted or renamed in the
// folder or (with the subtree) in any folder below it. Watches follow the tree as folders come
// and go; a folder that arrives with files inside counts as a change. A file that a copy left
// because it was in use counts as a change when its writer closes it. Everything else, events
// on folders included, only keeps the watches up to date. The program's own temporary files,
// and its rename of a finished copy onto an existing file, are no change of names.
//
// The folder's own fate is followed: renamed away or deleted, it is reported gone and nothing
// of the old folder is watched any more; when a folder stands under the watched path again, it
// is watched and that counts as a change. On a network file system, where files that other
// machines put there raise no event, the tree's names are also compared every few seconds.
class ChangeNotification {
public:
    // What the watch tells its owner besides changes.
    struct Report {
        enum Kind { started = 1, gone, back, watchLimit, polled } kind;
        // started: folders watched; watchLimit: folders left unwatched; polled: seconds
        // between looks
        long value = 0;
    };

    // False when the folder itself cannot be watched. A symbolic link is resolved.
    bool Open(const std::string& folder, bool subtree);
    // The descriptor to wait on: readable while events are queued.
    int Handle() const { return m_fd.get(); }
    // How long a wait may last before Poll is due, in milliseconds; -1 for no limit.
    int PollInterval() const { return m_polled ? m_pollMs : -1; }
    // Reads every queued event. `changed` tells whether any of them counts. False when the
    // events cannot be read any more.
    bool Drain(bool& changed);
    // After a wait of PollInterval(): compares the names in the tree with the last look.
    void Poll(bool& changed);
    // What happened since the last call, for the owner to show or log.
    std::vector<Report> TakeReports();

    bool IsGone() const { return m_gone; }
    // How many folders are watched now.
    std::size_t WatchCount() const { return m_folders.size(); }

private:
    bool ArmRoot();
    void RootGone();
    void WatchParent();
    void TryComeBack(bool& changed);
    bool RootStillHere() const;
    // Watches `folder` (and below), then lists it; true when it holds any file.
    bool WatchTree(const std::string& folder);
    void ForgetTree(const std::string& folder);
    void ForgetAll();
    bool ClosedFileWasInUse(const std::string& path) const;
    void NoteUnwatched();
    std::set<std::string> TreeNames() const;

    FileDescriptor m_fd;
    std::string m_path;  // as given, without trailing separators
    std::string m_root;  // the folder it names, links resolved
    bool m_subtree = false;
    bool m_gone = false;
    bool m_polled = false;
    int m_pollMs = 5000;
    dev_t m_rootDevice = 0;
    ino_t m_rootInode = 0;
    int m_rootWd = -1;
    int m_parentWd = -1;  // while gone: the nearest folder above that exists
    std::size_t m_unwatched = 0;
    std::unordered_map<int, std::string> m_folders;  // watch descriptor -> folder path
    std::set<std::uint32_t> m_ownRenames;            // cookies of our temporaries renamed
    std::set<std::string> m_names;                   // a polled tree's names at the last look
    std::vector<Report> m_reports;
};

// A test's seam: every watch opened from now on is polled every `intervalMs` milliseconds
// instead of using inotify, as on a network file system; 0 restores the normal watch.
void ForceWatchPolling(int intervalMs);
