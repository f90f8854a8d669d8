// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/notify/ChangeNotification.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "kit/files/DirectoryListing.h"
#include "kit/files/InUseFiles.h"
#include "kit/files/Paths.h"
#include "kit/notify/ChangeNotificationDetail.h"
#include "kit/notify/InotifyEvents.h"

using namespace change_detail;

bool ChangeNotification::Open(const std::string& folder, bool subtree) {
    ForgetAll();
    m_subtree = subtree;
    m_gone = false;
    m_path = folder;
    if (!m_path.empty() && m_path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) {
            m_path = std::string(cwd) + "/" + m_path;
        }
    }
    while (m_path.size() > 1 && m_path.back() == '/') {
        m_path.pop_back();
    }
    if (m_path.empty()) {
        return false;
    }
    // Without an inotify instance (the limit of instances reached) everything is polled.
    m_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_mounts) {
        m_mounts.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    }
    if (!ArmRoot()) {
        m_fd.reset();
        return false;
    }
    WatchPath();
    std::vector<Report> later;
    later.swap(m_reports);
    m_reports.push_back({.kind = Report::started, .folders = static_cast<long>(m_folders.size())});
    if (m_polled) {
        m_reports.push_back({.kind = Report::polled, .pollSeconds = std::max(1, m_pollMs / 1000)});
    }
    m_reports.insert(m_reports.end(), later.begin(), later.end());
    return true;
}

int ChangeNotification::PollInterval() const {
    if (m_polled) {
        return m_pollMs;
    }
    const bool anyUnwatched = !m_unwatched.empty() || m_pathIncomplete || !m_fd;
    return anyUnwatched ? UnwatchedPollMs() : -1;
}

bool ChangeNotification::ArmRoot() {
    char resolved[PATH_MAX];
    struct stat st {};
    if (::realpath(m_path.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return false;
    }
    // Watched by its resolved path, so that re-scans after lost events need no link.
    m_root = resolved;
    m_rootDevice = st.st_dev;
    m_rootInode = st.st_ino;
    m_rootDeleted = false;
    m_rootUnmounted = false;
    const int forced = ForcedPollMs();
    m_polled = forced > 0 || IsNetworkFileSystem(m_root);
    m_pollMs = forced > 0 ? forced : 5000;
    if (forced == 0) {
        m_rootWd = AddWatch(m_root, kMask | kSelfGone);
        if (m_rootWd >= 0) {
            m_folders[m_rootWd] = m_root;
            if (m_subtree) {
                DirectoryListing listing;
                if (listing.Open(m_root, [this] { return Stopping(); })) {
                    for (std::size_t i = 0; i < listing.size(); ++i) {
                        if (listing.IsRealFolder(i)) {
                            WatchTree(m_root + "/" + std::string(listing.Name(i)));
                        }
                    }
                }
            }
        } else {
            m_unwatched.insert(m_root);
        }
    }
    RefreshPolled();
    return true;
}

bool ChangeNotification::RootStillHere() const {
    struct stat st {};
    return !m_rootDeleted && ::stat(m_path.c_str(), &st) == 0 && st.st_dev == m_rootDevice &&
           st.st_ino == m_rootInode;
}

bool ChangeNotification::MountChangedAtRoot() const {
    struct stat st {};
    return ::stat(m_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != m_rootDevice;
}

void ChangeNotification::ForgetAll() {
    for (const auto& [wd, folder] : m_folders) {
        ::inotify_rm_watch(m_fd.get(), wd);
    }
    m_folders.clear();
    ForgetPath();
    m_rootWd = -1;
    m_rootDeleted = false;
    m_rootUnmounted = false;
    m_unwatched.clear();
    m_unwatchedCount = 0;
    m_reportedUnwatched = 0;
    m_names.clear();
    m_inUse.clear();
    m_ownRenames.clear();
    m_movedAway.clear();
}

int ChangeNotification::AddWatch(const std::string& folder, std::uint32_t mask) {
    if (!m_fd) {
        m_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!m_fd) {
            m_unwatchedError = errno;
            return -1;
        }
    }
    const int wd = ::inotify_add_watch(m_fd.get(), folder.c_str(), mask);
    if (wd < 0 && errno != ENOENT && errno != ENOTDIR) {
        m_unwatchedError = errno;
    }
    return wd;
}

bool ChangeNotification::Stopping() const {
    if (m_stopFd < 0) {
        return false;
    }
    pollfd stop{m_stopFd, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0 && (stop.revents & POLLIN);
}

bool ChangeNotification::WatchTree(const std::string& folder) {
    if (Stopping()) {
        return false;  // the watch ends: the rest of the tree would only be forgotten again
    }
    // Symbolic links are not followed, so a link back up the tree cannot loop.
    const std::uint32_t self = folder == m_root ? kSelfGone : 0;
    const int wd = AddWatch(folder, kMask | self | IN_DONT_FOLLOW);
    if (wd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            // Out of watches: looked at by polling; the folders already watched keep working.
            m_unwatched.insert(folder);
        }
        return false;
    }
    m_folders[wd] = folder;
    // Listed after the watch exists, so nothing created meanwhile is missed.
    bool holdsFiles = false;
    DirectoryListing listing;
    if (listing.Open(folder, [this] { return Stopping(); })) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.IsRealFolder(i)) {
                holdsFiles = WatchTree(folder + "/" + std::string(listing.Name(i))) || holdsFiles;
            } else {
                holdsFiles = true;
            }
        }
    }
    return holdsFiles;
}

void ChangeNotification::ForgetTree(const std::string& folder) {
    const std::string prefix = folder + "/";
    const auto within = [&](const std::string& path) {
        return path == folder || path.compare(0, prefix.size(), prefix) == 0;
    };
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (within(it->second)) {
            ::inotify_rm_watch(m_fd.get(), it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
    if (std::erase_if(m_unwatched, within) > 0) {
        RefreshPolled();
    }
}

bool ChangeNotification::ClosedFileWasInUse(const std::string& path) const {
    if (!AnyFileInUse()) {
        return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && TakeFileInUse(st.st_dev, st.st_ino);
}

bool ChangeNotification::Drain(bool& changed) {
    changed = false;
    bool pathChanged = false;
    // In a storm of new files the queue fills as fast as it is read: the stop is looked at
    // every so many events.
    constexpr unsigned kEventsBetweenStopLooks = 256;
    unsigned events = 0;
    bool stopping = false;
    const InotifyRead read = ReadInotifyEvents(m_fd.get(), [&](const inotify_event& e) {
        HandleEvent(e, changed, pathChanged);
        stopping = ++events % kEventsBetweenStopLooks == 0 && Stopping();
        return !stopping;
    });
    if (!read.readable) {
        return false;
    }
    if (stopping) {
        // The watch ends: what is left to look at waits for a drain that may never come (the
        // watch thread runs at idle priority, and a storm leaves it little time).
        m_pathCheckDue = m_pathCheckDue || pathChanged;
        changed = true;
        return true;
    }
    pathChanged = pathChanged || m_pathCheckDue;
    m_pathCheckDue = false;
    if (m_ownRenames.size() > 1024) {
        m_ownRenames.clear();  // halves of pairs that never came
    }
    // A name taken again by now was taken by our own copy: anything else came with its event.
    for (const std::string& path : m_movedAway) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            changed = true;
        }
    }
    m_movedAway.clear();
    // A change of what the path names may also come without an event on the way (a mount).
    if (pathChanged || (read.anyEvent && !m_gone && !RootStillHere())) {
        CheckPath(changed);
    }
    if (changed && !m_unwatched.empty() && Clock::now() - m_lastRetry >= kChangeRetryGap) {
        RetryUnwatched(changed);
    }
    return true;
}
