// SPDX-License-Identifier: GPL-3.0-or-later
// Looking at folders that raise no event: network folders, and folders that cannot be watched.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <atomic>

#include "kit/files/DirectoryListing.h"
#include "kit/files/InUseFiles.h"
#include "kit/files/RemoteFiles.h"
#include "kit/files/TemporaryNames.h"
#include "kit/notify/ChangeNotification.h"
#include "kit/notify/ChangeNotificationDetail.h"

namespace change_detail {

namespace {
// Atomic, so one thread may set the interval while another reads it.
std::atomic<int> g_forcedPollMs{0};
}

int ForcedPollMs() {
    return g_forcedPollMs.load();
}

bool IsNetworkFileSystem(const std::string& folder) {
    return IsRemoteFileSystemAt(folder);
}

}  // namespace change_detail

using namespace change_detail;

void ForceWatchPolling(int intervalMs) {
    g_forcedPollMs = intervalMs;
}

// One look at the folder. The root is settled first, since the scans below mean nothing without
// it; then names are compared with those of the last look, files in use are checked, and lost
// watches are retried last, when `changed` already tells whether anything moved.
void ChangeNotification::Poll(bool& changed) {
    changed = false;
    if (m_gone) {
        TryComeBack(changed);
        return;
    }
    if (!RootStillHere()) {
        if (MountChangedAtRoot()) {
            return Remounted(changed);  // before the mount table's word of it
        }
        RootGone();
        // Tried in the same poll, without waiting for the next one to find m_gone set.
        TryComeBack(changed);
        return;
    }
    if (m_pathIncomplete) {
        WatchPath();
    }
    if (m_polled || !m_unwatched.empty()) {
        std::size_t folders = 0;
        std::vector<std::string> tops(m_unwatched.begin(), m_unwatched.end());
        std::set<std::string> names = TreeNames(m_polled ? std::vector{m_root} : tops, folders);
        // Only paths are compared, so a file rewritten under the same name does not count as a
        // change here.
        if (names != m_names) {
            changed = true;
            m_names.swap(names);
        }
        // A tree polled by choice reports 0, so its folders are never announced as lacking
        // watches.
        ReportUnwatched(m_polled ? 0 : folders);
    }
    if (m_polled || m_unwatched.count(m_root) > 0) {
        LookAtFilesInUse(changed);
    }
    // A change brings the retry forward; otherwise kRetryGap spaces the attempts.
    if (!m_unwatched.empty() && (changed || Clock::now() - m_lastRetry >= kRetryGap)) {
        RetryUnwatched(changed);
    }
}

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// A file in use is released once two looks in a row find the same inode, size and times. With
// sizes 100, 250, 250 the second look only records 250, and the third takes the file and sets
// `changed`.
void ChangeNotification::LookAtFilesInUse(bool& changed) {
    if (!AnyFileInUse()) {
        m_inUse.clear();
        return;
    }
    DirectoryListing listing;
    if (!listing.Open(m_root, [this] { return Stopping(); })) {
        return;
    }
    // Only files directly in the folder are sorted, so only they can have been left in use.
    std::unordered_map<std::string, InUseLook> looks;
    for (std::size_t i = 0; i < listing.size() && !Stopping(); ++i) {
        const std::string name(listing.Name(i));
        struct stat st {};
        // The order matters: `st` holds nothing usable until FreshStatAt succeeds, and the name
        // checks spare a stat.
        if (listing.KindOf(i) == DirectoryListing::Kind::folder || IsTemporaryName(name) ||
            !FreshStatAt(listing.FolderFd(), name.c_str(), st) || !S_ISREG(st.st_mode) ||
            !IsFileInUse(st.st_dev, st.st_ino)) {
            continue;
        }
        const InUseLook look{st.st_ino, st.st_size, Nanoseconds(st.st_mtim),
                             Nanoseconds(st.st_ctim)};
        const auto last = m_inUse.find(name);
        if (last != m_inUse.end() && last->second == look) {
            // Unchanged since the last look: its writer seems done, and the run looks again.
            TakeFileInUse(st.st_dev, st.st_ino);
            changed = true;
        } else {
            looks.emplace(name, look);
        }
    }
    // Replaces the old looks whole, so names that vanished or are no longer in use are forgotten.
    m_inUse.swap(looks);
}

void ChangeNotification::RetryUnwatched(bool& changed) {
    m_lastRetry = Clock::now();
    const std::set<std::string> tops = std::move(m_unwatched);
    // A moved-from set has no guaranteed content, and the loop puts back what still fails.
    m_unwatched.clear();
    for (const std::string& folder : tops) {
        if (folder != m_root) {
            // WatchTree stands first so that it runs even when `changed` is already true.
            changed = WatchTree(folder) || changed;
            continue;
        }
        // The root sorts before any path that extends it, so it is tried before its subfolders.
        // The watch is added before the listing, so a subfolder made in between is not missed.
        m_rootWd = AddWatch(m_root, kMask | kSelfGone);
        if (m_rootWd < 0) {
            m_unwatched.insert(m_root);
            break;  // nothing below can be watched before it
        }
        m_folders[m_rootWd] = m_root;
        // Whatever happened before the watch stood raised no event, so a change is assumed.
        changed = true;
        DirectoryListing listing;
        if (m_subtree && listing.Open(m_root, [this] { return Stopping(); })) {
            for (std::size_t i = 0; i < listing.size(); ++i) {
                if (listing.IsRealFolder(i)) {
                    WatchTree(m_root + "/" + std::string(listing.Name(i)));
                }
            }
        }
    }
    // The set of polled folders may have shrunk; comparing against the old names would show a
    // false change at the next poll.
    RefreshPolled();
}

void ChangeNotification::RefreshPolled() {
    std::size_t folders = 0;
    if (m_polled) {
        m_names = TreeNames({m_root}, folders);
        folders = 0;  // looked at by choice, not for want of watches
    } else if (!m_unwatched.empty()) {
        m_names =
            TreeNames(std::vector<std::string>(m_unwatched.begin(), m_unwatched.end()), folders);
    } else {
        m_names.clear();
    }
    ReportUnwatched(folders);
}

// Queues a report only when the count differs from the last one. Counts of 0, 5, 5, 7, 0 give
// watchLimit for 5 and for 7, then allWatched. While the root itself is unwatched, only the step
// up from 0 is reported.
void ChangeNotification::ReportUnwatched(std::size_t folders) {
    m_unwatchedCount = folders;
    if (folders == m_reportedUnwatched) {
        return;
    }
    if (folders == 0) {
        m_reports.push_back({.kind = Report::allWatched});
    } else if (m_unwatched.count(m_root) > 0) {
        if (m_reportedUnwatched == 0) {
            m_reports.push_back({.kind = Report::rootUnwatched, .error = m_unwatchedError});
        }
    } else {
        m_reports.push_back({.kind = Report::watchLimit,
                             .folders = static_cast<long>(folders),
                             .error = m_unwatchedError});
    }
    m_reportedUnwatched = folders;
}

std::set<std::string> ChangeNotification::TreeNames(const std::vector<std::string>& tops,
                                                    std::size_t& folderCount) const {
    std::set<std::string> names;
    std::vector<std::string> folders = tops;
    folderCount = 0;
    // The cap is tested between folders, so the last folder listed may carry the set past it.
    while (!folders.empty() && names.size() < kMostPolledNames && !Stopping()) {
        const std::string folder = folders.back();
        folders.pop_back();
        DirectoryListing listing;
        if (!listing.Open(folder, [this] { return Stopping(); })) {
            // An unlistable folder adds neither names nor to the count, so its files look gone.
            continue;
        }
        ++folderCount;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const std::string path = folder + "/" + std::string(listing.Name(i));
            if (IsTemporaryName(listing.Name(i))) {
                continue;
            }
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
    // The swap empties the queue, so each report is handed out once.
    reports.swap(m_reports);
    return reports;
}
