// SPDX-License-Identifier: GPL-3.0-or-later
// How one inotify event changes the watch.
#include <sys/inotify.h>
#include <algorithm>

#include "kit/files/TemporaryNames.h"
#include "kit/notify/ChangeNotification.h"
#include "kit/notify/ChangeNotificationDetail.h"

using namespace change_detail;

void ChangeNotification::HandleEvent(const inotify_event& e, bool& changed, bool& pathChanged) {
    if (e.mask & IN_Q_OVERFLOW) {
        // Events were lost: count it as a change and bring the watches up to date.
        changed = true;
        pathChanged = true;
        if (!m_gone && m_subtree && m_rootWd >= 0) {
            WatchTree(m_root);
        }
        return;
    }
    if (const auto way = m_pathWatches.find(e.wd); way != m_pathWatches.end()) {
        const auto& names = way->second;
        if (e.len == 0 || std::find(names.begin(), names.end(), e.name) != names.end()) {
            pathChanged = true;
        }
        if (e.mask & IN_IGNORED) {
            m_pathWatches.erase(way);
        }
    }
    if (m_gone) {
        return;
    }
    if (e.wd == m_rootWd && (e.mask & (kSelfGone | IN_IGNORED))) {
        pathChanged = true;  // checked once the queue is read
        // Moved, it may still stand under the path (moved back); deleted, it never does.
        // Unmounted, the folder beneath is under the path again.
        m_rootUnmounted = m_rootUnmounted || (e.mask & IN_UNMOUNT);
        m_rootDeleted = m_rootDeleted || (e.mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED));
        return;
    }
    if (e.mask & IN_IGNORED) {
        m_folders.erase(e.wd);
        return;
    }
    const auto folder = m_folders.find(e.wd);
    if (folder == m_folders.end() || e.len == 0) {
        return;
    }
    const std::string path = folder->second + "/" + e.name;
    if (e.mask & IN_ISDIR) {
        HandleFolderEvent(e, path, changed);
    } else {
        HandleFileEvent(e, path, changed);
    }
}

void ChangeNotification::HandleFolderEvent(const inotify_event& e, const std::string& path,
                                           bool& changed) {
    if (!m_subtree) {
        return;
    }
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        const std::size_t unwatched = m_unwatched.size();
        changed = WatchTree(path) || changed;
        if (m_unwatched.size() != unwatched) {
            RefreshPolled();
            changed = true;  // what it holds is only seen by the next look
        }
    } else if (e.mask & (IN_MOVED_FROM | IN_DELETE)) {
        ForgetTree(path);
    }
}

void ChangeNotification::HandleFileEvent(const inotify_event& e, const std::string& path,
                                         bool& changed) {
    if (IsTemporaryName(e.name)) {
        if (e.mask & IN_MOVED_FROM) {
            m_ownRenames.insert(e.cookie);  // a finished copy going into place
        }
        return;
    }
    if ((e.mask & IN_MOVED_TO) && m_ownRenames.erase(e.cookie) > 0) {
        return;  // an existing file replaced by its copy: no name changed
    }
    if (e.mask & IN_MOVED_FROM) {
        // Looked at once the queue is read; past a bound (the run's own moves in a storm) it
        // simply counts as a change, which it almost surely is.
        if (m_movedAway.size() < kMostMovedAway) {
            m_movedAway.insert(path);
        } else {
            changed = true;
        }
    } else if (e.mask & kFileEvents) {
        changed = true;
    } else if ((e.mask & IN_CLOSE_WRITE) && ClosedFileWasInUse(path)) {
        changed = true;
    }
}
