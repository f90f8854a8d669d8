// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/files/FileDescriptor.h"
#include "kit/files/InUseFiles.h"

// Change notification for a folder tree, on inotify: files created, deleted or renamed in the
// folder or (with the subtree) in any folder below it. Watches follow the tree as folders come
// and go; a folder that arrives with files inside counts as a change. A file that a copy left
// because it was in use (InUseFiles) counts as a change when its writer closes it. Everything else,
// events on folders included, only keeps the watches up to date. The program's own temporary files,
// and its rename of a finished copy onto an existing file, are no change of names.
//
// The path to the folder is followed, not only the folder: every folder on the way is watched
// for its next name, so a folder above renamed or deleted, or a symbolic link on the way
// pointed elsewhere, is seen at once. The folder gone, it is reported and nothing of the old
// folder is watched any more; when a folder stands under the path again, it is watched and
// that counts as a change.
//
// A folder that cannot be watched (the system's watch limit, most often) is looked at every
// few seconds instead, as a network folder is, where files that other machines put there
// raise no event; watching it is tried again after changes and every half minute. In a folder
// looked at so, a file left in use counts as a change once its size and times stay the same
// from one look to the next: no event tells when its writer closes it.
//
// A file system mounted or unmounted on the folder or on any folder above it raises no inotify
// event: the system's mount table (MountHandle) tells of it, and the watch then watches what
// the path names now, saying so.
class ChangeNotification {
public:
    // What the watch tells its owner besides changes.
    struct Report {
        enum Kind {
            started = 1,    // `folders`: folders watched
            gone,           // the folder is no longer under its path
            back,           // a folder is under the path again
            watchLimit,     // `folders`: folders below the root not watched; `error`: the cause
            polled,         // `pollSeconds`: seconds between looks at a network folder
            rootUnwatched,  // the folder itself cannot be watched; `error`: the cause
            allWatched,     // every folder is watched again
            remounted,      // a mount or unmount on the path: what it names now is watched
        } kind;
        long folders = 0;
        int pollSeconds = 0;
        int error = 0;  // an errno value
        // The one number the kind carries (folders or seconds), as a state message posts it.
        long Number() const { return kind == polled ? pollSeconds : folders; }
    };

    // How often folders that cannot be watched are looked at.
    static constexpr int kUnwatchedPollMs = 5000;

    // False when the path names no folder. A symbolic link is resolved.
    bool Open(const std::string& folder, bool subtree);
    // The descriptor to wait on: readable while events are queued; -1 while there is none.
    int Handle() const { return m_fd.get(); }
    // The system's mount table, to wait on for POLLPRI: raised when anything was mounted or
    // unmounted; -1 where it cannot be watched. Then MountsChanged.
    int MountHandle() const { return m_mounts.get(); }
    void MountsChanged(bool& changed);
    // A descriptor that becomes readable when the watch is to stop (the stop event; none by
    // default): a long reading of events or of the tree looks at it and gives up.
    void SetStopHandle(int fd) { m_stopFd = fd; }
    // How long a wait may last before Poll is due, in milliseconds; -1 for no limit.
    int PollInterval() const;
    // Reads every queued event. `changed` tells whether any of them counts. False when the
    // events cannot be read any more.
    bool Drain(bool& changed);
    // After a wait of PollInterval(): compares the names in the folders looked at with the
    // last look, checks the path, and tries again to watch what is not watched when due.
    void Poll(bool& changed);
    // What happened since the last call, for the owner to show or log.
    std::vector<Report> TakeReports();

    bool IsGone() const { return m_gone; }
    // How many folders of the tree are watched now.
    std::size_t WatchCount() const { return m_folders.size(); }
    // How many folders of the tree are looked at by polling because they cannot be watched.
    std::size_t UnwatchedCount() const { return m_unwatchedCount; }

private:
    using Clock = std::chrono::steady_clock;
    // Size, modification and change time of a file left in use, at the last look.
    struct InUseLook {
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t lastWriteNs = 0, changeNs = 0;
        bool operator==(const InUseLook&) const = default;
    };

    // Whether the stop handle says stop, without taking the stop from its owner.
    bool Stopping() const;
    // In a folder looked at by polling: the files left in use that stopped changing.
    void LookAtFilesInUse(bool& changed);

    bool ArmRoot();
    void RootGone();
    void TryComeBack(bool& changed);
    bool RootStillHere() const;
    // The path names a folder on another file system than the one watched: a mount or unmount
    // there, whether or not its word (the mount table, IN_UNMOUNT) has come yet.
    bool MountChangedAtRoot() const;
    // The folder path's own watches: every folder on the way, for the next name.
    void WatchPath();
    void ForgetPath();
    // After an event on the way: the path may name another folder now.
    void CheckPath(bool& changed);
    // The path names another folder after a mount or unmount: that one is watched, or waited
    // for where there is none.
    void Remounted(bool& changed);
    // A watch on `folder`, or -1 with the failure noted (a folder that vanished is no failure).
    int AddWatch(const std::string& folder, std::uint32_t mask);
    // Watches `folder` (and below), then lists it; true when it holds any file.
    bool WatchTree(const std::string& folder);
    void ForgetTree(const std::string& folder);
    void ForgetAll();
    bool ClosedFileWasInUse(const std::string& path) const;
    void HandleEvent(const struct inotify_event& e, bool& changed, bool& pathChanged);
    // An event on a folder of the tree, named `path`: watches follow it (with the subtree).
    void HandleFolderEvent(const struct inotify_event& e, const std::string& path, bool& changed);
    // An event on a file: a change unless it is the program's own temporary or rename.
    void HandleFileEvent(const struct inotify_event& e, const std::string& path, bool& changed);
    // Looks at the folders that are polled again, and reports what is not watched.
    void RefreshPolled();
    // Reports the count of folders not watched when it changed.
    void ReportUnwatched(std::size_t folders);
    void RetryUnwatched(bool& changed);
    std::set<std::string> TreeNames(const std::vector<std::string>& tops,
                                    std::size_t& folders) const;

    FileDescriptor m_fd;
    FileDescriptor m_mounts;  // /proc/self/mountinfo
    int m_stopFd = -1;
    std::string m_path;  // as given, made absolute, without trailing separators
    std::string m_root;  // the folder it names, links resolved
    bool m_subtree = false;
    bool m_gone = false;
    bool m_polled = false;  // a network folder: the whole tree is looked at
    int m_pollMs = 5000;
    dev_t m_rootDevice = 0;
    ino_t m_rootInode = 0;
    int m_rootWd = -1;
    // The folder's own watch saw it deleted: a folder made again at once under the path may get
    // the freed inode number, so only this tells the two apart.
    bool m_rootDeleted = false;
    bool m_rootUnmounted = false;  // the file system on the folder itself was unmounted
    std::unordered_map<int, std::string> m_folders;  // watch descriptor -> folder path
    // Folders on the way: watch descriptor -> the names in it that lead to the folder.
    std::unordered_map<int, std::vector<std::string>> m_pathWatches;
    bool m_pathIncomplete = false;      // a folder on the way could not be watched: polled
    std::set<std::string> m_unwatched;  // topmost folders of the tree that are not watched
    int m_unwatchedError = 0;
    std::size_t m_unwatchedCount = 0;  // folders at or below those
    std::size_t m_reportedUnwatched = 0;
    Clock::time_point m_lastRetry{};
    std::set<std::uint32_t> m_ownRenames;  // cookies of our temporaries renamed
    // Files moved out of their name in this drain: a replace keeps the old file in the trash
    // that way, and its copy takes the name right after; only a name still free is a change.
    std::set<std::string> m_movedAway;
    bool m_pathCheckDue = false;    // a drain cut short by a stop left the path to be checked
    std::set<std::string> m_names;  // the polled folders' names at the last look
    std::unordered_map<std::string, InUseLook> m_inUse;  // name in the folder -> its last look
    std::vector<Report> m_reports;
};

// A test's seam: called when a folder waited for was not found under its path, before the way
// to it is watched again; an empty function removes it. Never set by the program.
void SetComeBackHook(std::function<void()> hook);

// A test's seam: every watch opened from now on is polled every `intervalMs` milliseconds
// instead of using inotify, as on a network file system; 0 restores the normal watch.
void ForceWatchPolling(int intervalMs);
