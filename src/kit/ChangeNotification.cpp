// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/ChangeNotification.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "kit/DirectoryListing.h"
#include "kit/InUseFiles.h"
#include "kit/Paths.h"

namespace {

// Turns raw inotify events, or repeated listings of names, into one answer: did the files under a
// folder change? Open arms the root and its subtree through ArmRoot and WatchTree; after that the
// owner calls Drain when the descriptor is readable and Poll when the interval has passed.
// m_folders maps watch descriptors to paths and must follow folders as they come and go. Once the
// root is lost, RootGone drops the watches and m_gone switches both calls to TryComeBack, until
// ArmRoot succeeds again. Reports pile up in m_reports until TakeReports.
constexpr std::uint32_t kFileEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kMask = kFileEvents | IN_CLOSE_WRITE | IN_ONLYDIR;
constexpr std::uint32_t kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr std::size_t kMostPolledNames = 200000;

std::atomic<int> g_forcedPollMs{0};

// File systems where another machine's changes raise no inotify event.
bool IsNetworkFileSystem(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) {
        // A folder that cannot be queried counts as local, so it is not polled.
        return false;
    }
    // Unsigned, because magics such as 0xFF534D42 would be negative in a signed 32-bit f_type and
    // match no case.
    switch (static_cast<unsigned long>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE (sshfs and friends)
        case 0x01021997UL:  // 9P
        case 0x00C36400UL:  // Ceph
        case AFS_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

void ForceWatchPolling(int intervalMs) {
    g_forcedPollMs = intervalMs;
}

bool ChangeNotification::Open(const std::string& folder, bool subtree) {
    // Before the descriptor is replaced below, because the watch numbers belong to the old one.
    ForgetAll();
    m_subtree = subtree;
    m_gone = false;
    m_path = folder;
    while (m_path.size() > 1 && m_path.back() == '/') {
        m_path.pop_back();
    }
    m_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_fd || m_path.empty()) {
        return false;
    }
    if (!ArmRoot()) {
        m_fd.reset();
        return false;
    }
    // Put in front, since ArmRoot may already have reported the watch limit.
    m_reports.insert(m_reports.begin(), {Report::started, static_cast<long>(m_folders.size())});
    if (m_polled) {
        // Whole seconds, at least 1: 5000 ms gives 5, a forced 200 ms gives 0 and is raised to 1.
        m_reports.push_back({Report::polled, std::max(1, m_pollMs / 1000)});
    }
    return true;
}

// Shared by Open and TryComeBack. Device and inode are kept so that RootStillHere can tell this
// folder from another one under the same path.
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
    const int forced = g_forcedPollMs.load();
    m_polled = forced > 0 || IsNetworkFileSystem(m_root);
    m_pollMs = forced > 0 ? forced : 5000;
    // Forced polling sets no watches here. A network folder gets both: events for local changes,
    // Poll for those of other machines.
    if (forced == 0) {
        m_rootWd = ::inotify_add_watch(m_fd.get(), m_root.c_str(), kMask | kSelfGone);
        if (m_rootWd < 0) {
            return false;
        }
        m_folders[m_rootWd] = m_root;
        if (m_subtree) {
            DirectoryListing listing;
            if (listing.Open(m_root)) {
                for (std::size_t i = 0; i < listing.size(); ++i) {
                    if (listing.IsFolder(i)) {
                        // The result is dropped: files present when the watch begins are no
                        // change.
                        WatchTree(m_root + "/" + std::string(listing.Name(i)));
                    }
                }
            }
        }
    }
    if (m_polled) {
        // The base for the first Poll, which then reports only what differs from now.
        m_names = TreeNames();
    }
    return true;
}

bool ChangeNotification::RootStillHere() const {
    struct stat st {};
    // Stats the path as given, not m_root, so a link turned to another folder is noticed too.
    return ::stat(m_path.c_str(), &st) == 0 && st.st_dev == m_rootDevice &&
           st.st_ino == m_rootInode;
}

// Removing a watch queues an IN_IGNORED event. With the map empty and m_rootWd at -1, such late
// events find nothing to act on in Drain.
void ChangeNotification::ForgetAll() {
    for (const auto& [wd, folder] : m_folders) {
        ::inotify_rm_watch(m_fd.get(), wd);
    }
    m_folders.clear();
    if (m_parentWd >= 0) {
        ::inotify_rm_watch(m_fd.get(), m_parentWd);
        m_parentWd = -1;
    }
    m_rootWd = -1;
    m_unwatched = 0;
    m_ownRenames.clear();
}

void ChangeNotification::RootGone() {
    ForgetAll();  // never follow the old folder to where it went
    m_gone = true;
    m_reports.push_back({Report::gone, 0});
    WatchParent();
}

// With /a/b/c lost and only /a left, /a/b fails and /a is watched. When b appears there, Drain
// calls TryComeBack, which fails to arm and comes back here to watch /a/b, one step nearer.
void ChangeNotification::WatchParent() {
    if (m_parentWd >= 0) {
        ::inotify_rm_watch(m_fd.get(), m_parentWd);
        m_parentWd = -1;
    }
    if (g_forcedPollMs.load() > 0) {
        return;  // a polled watch looks again by itself
    }
    // The nearest folder above that exists tells when something is made below it.
    std::string parent = FolderOf(m_path);
    for (;;) {
        m_parentWd = ::inotify_add_watch(m_fd.get(), parent.c_str(),
                                         IN_CREATE | IN_MOVED_TO | kSelfGone | IN_ONLYDIR);
        if (m_parentWd >= 0 || parent == "/" || parent == ".") {
            return;
        }
        parent = FolderOf(parent);
    }
}

// Only ever sets `changed` to true, so a change Drain found earlier in the same batch is kept.
void ChangeNotification::TryComeBack(bool& changed) {
    if (ArmRoot()) {
        if (m_parentWd >= 0) {
            ::inotify_rm_watch(m_fd.get(), m_parentWd);
            m_parentWd = -1;
        }
        m_gone = false;
        m_reports.push_back({Report::back, 0});
        changed = true;  // one run for whatever the new folder holds
    } else {
        WatchParent();  // the path may now exist further down
    }
}

// The result lets Drain count a folder that arrives with files inside as a change, while an empty
// one is merely watched.
bool ChangeNotification::WatchTree(const std::string& folder) {
    // Symbolic links are not followed, so a link back up the tree cannot loop.
    const std::uint32_t self = folder == m_root ? kSelfGone : 0;
    // Adding a watch to a folder already watched returns the same descriptor but replaces its
    // mask. A re-scan therefore has to pass kSelfGone again for the root, or its removal would go
    // unnoticed.
    const int wd = ::inotify_add_watch(m_fd.get(), folder.c_str(), kMask | self | IN_DONT_FOLLOW);
    if (wd < 0) {
        if (errno == ENOSPC) {
            NoteUnwatched();  // out of watches: the folders already watched keep working
        }
        return false;
    }
    m_folders[wd] = folder;
    // Listed after the watch exists, so nothing created meanwhile is missed.
    bool holdsFiles = false;
    DirectoryListing listing;
    if (listing.Open(folder)) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.IsRealFolder(i)) {
                // The call stands left of the ||, so that subfolders are still watched after a
                // file has been found.
                holdsFiles = WatchTree(folder + "/" + std::string(listing.Name(i))) || holdsFiles;
            } else {
                holdsFiles = true;
            }
        }
    }
    return holdsFiles;
}

// Three failures in a row make one report with value 3. Once that report is taken, further
// failures are counted but not reported until ForgetAll resets the count.
void ChangeNotification::NoteUnwatched() {
    if (m_unwatched++ == 0) {
        m_reports.push_back({Report::watchLimit, 1});
    } else if (!m_reports.empty() && m_reports.back().kind == Report::watchLimit) {
        m_reports.back().value = static_cast<long>(m_unwatched);
    }
}

// A watch follows its folder through a rename, so without this, events would be filed under the
// old path. If the folder only moved within the tree, its IN_MOVED_TO watches it afresh.
void ChangeNotification::ForgetTree(const std::string& folder) {
    // The slash keeps /a/bc when /a/b is forgotten.
    const std::string prefix = folder + "/";
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (it->second == folder || it->second.compare(0, prefix.size(), prefix) == 0) {
            ::inotify_rm_watch(m_fd.get(), it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

bool ChangeNotification::ClosedFileWasInUse(const std::string& path) const {
    // Spares a stat for every closed file while no file is noted as in use.
    if (!AnyFileInUse()) {
        return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && TakeFileInUse(st.st_dev, st.st_ino);
}

// Reads until the non-blocking descriptor gives EAGAIN. The order of the tests below matters, as
// several masks would also fit a later branch.
bool ChangeNotification::Drain(bool& changed) {
    changed = false;
    alignas(inotify_event) char buffer[64 * 1024];
    bool anyEvent = false;
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN) {
                return false;
            }
            break;
        }
        anyEvent = true;
        for (ssize_t pos = 0; pos < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
            // Events vary in length: `len` covers the name with its padding, and is 0 when there
            // is no name.
            pos += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: count it as a change and bring the watches up to date.
                changed = true;
                if (!m_gone && m_subtree) {
                    WatchTree(m_root);
                }
                continue;
            }
            // Events still queued from the old tree are skipped; only the parent's watch can bring
            // the folder back. After that, the rest of the batch is handled as usual.
            if (m_gone) {
                if (e->wd == m_parentWd) {
                    TryComeBack(changed);
                }
                continue;
            }
            // Ahead of the general IN_IGNORED case, which would just erase the root's entry and
            // leave m_gone false.
            if (e->wd == m_rootWd && (e->mask & (kSelfGone | IN_IGNORED))) {
                RootGone();
                continue;
            }
            // The kernel has dropped this watch, because its folder was deleted or the watch
            // removed.
            if (e->mask & IN_IGNORED) {
                m_folders.erase(e->wd);
                continue;
            }
            const auto folder = m_folders.find(e->wd);
            // Either a late event of a forgotten watch, or one about the watched folder itself,
            // which carries no name.
            if (folder == m_folders.end() || e->len == 0) {
                continue;
            }
            const std::string path = folder->second + "/" + e->name;
            if (e->mask & IN_ISDIR) {
                if (!m_subtree) {
                    continue;
                }
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    // WatchTree comes first, so the new folder is watched even if `changed` is
                    // already true.
                    changed = WatchTree(path) || changed;
                } else if (e->mask & IN_MOVED_FROM) {
                    ForgetTree(path);
                }
                continue;
            }
            if (IsTemporaryName(e->name)) {
                if (e->mask & IN_MOVED_FROM) {
                    // Both halves of a rename carry the same cookie: 7 noted here makes the
                    // IN_MOVED_TO with 7 pass as no change. Kept in a member, because the halves
                    // may arrive in different reads.
                    m_ownRenames.insert(e->cookie);  // a finished copy going into place
                }
                continue;
            }
            if ((e->mask & IN_MOVED_TO) && m_ownRenames.erase(e->cookie) > 0) {
                continue;  // an existing file replaced by its copy: no name changed
            }
            if (e->mask & kFileEvents) {
                changed = true;
            } else if ((e->mask & IN_CLOSE_WRITE) && ClosedFileWasInUse(path)) {
                changed = true;
            }
        }
    }
    // Bounds the set. A pair cut in two by the clearing costs at most one extra change.
    if (m_ownRenames.size() > 1024) {
        m_ownRenames.clear();  // halves of pairs that never came
    }
    // A folder renamed above the watched one changes what the path names, silently.
    if (anyEvent && !m_gone && !RootStillHere()) {
        RootGone();
        // The parent's watch tells only of later arrivals, so a folder already standing there has
        // to be tried now.
        if (::access(m_path.c_str(), F_OK) == 0) {
            TryComeBack(changed);  // another folder stands there already
        }
    }
    return true;
}

void ChangeNotification::Poll(bool& changed) {
    changed = false;
    if (m_gone) {
        TryComeBack(changed);
        return;
    }
    if (!RootStillHere()) {
        RootGone();
        TryComeBack(changed);
        return;
    }
    std::set<std::string> names = TreeNames();
    // Only names are compared: a rename shows as one name less and one more, while new content
    // under an old name goes unseen.
    if (names != m_names) {
        changed = true;
        m_names.swap(names);
    }
}

std::set<std::string> ChangeNotification::TreeNames() const {
    std::set<std::string> names;
    std::vector<std::string> folders{m_root};
    // The limit is tested between folders, so the last one is taken whole: 199,999 names plus a
    // folder of 500 files give 200,499.
    while (!folders.empty() && names.size() < kMostPolledNames) {
        const std::string folder = folders.back();
        folders.pop_back();
        DirectoryListing listing;
        if (!listing.Open(folder)) {
            continue;
        }
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const std::string path = folder + "/" + std::string(listing.Name(i));
            if (IsTemporaryName(listing.Name(i))) {
                continue;
            }
            // Folders are walked but not added to the names, so an empty new folder is no change
            // here either, as in Drain.
            if (m_subtree && listing.IsRealFolder(i)) {
                folders.push_back(path);
            } else if (!listing.IsFolder(i)) {
                names.insert(path);
            }
        }
    }
    return names;
}

std::vector<ChangeNotification::Report> ChangeNotification::TakeReports() {
    std::vector<Report> reports;
    // The swap empties m_reports, so a report is handed out once, in the order kept.
    reports.swap(m_reports);
    return reports;
}
