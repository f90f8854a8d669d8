// SPDX-License-Identifier: GPL-3.0-or-later
// Following the path to the watched folder: the folders on the way, and the folder's own fate.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <deque>
#include <functional>

#include "kit/notify/ChangeNotification.h"
#include "kit/notify/ChangeNotificationDetail.h"

using namespace change_detail;

#include "kit/files/Paths.h"

namespace {

std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            parts.emplace_back(path, start, slash - start);
        }
        start = slash + 1;
    }
    return parts;
}

std::function<void()>& ComeBackHook() {
    static std::function<void()> hook;
    return hook;
}

std::string Up(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

void ChangeNotification::WatchPath() {
    std::unordered_map<int, std::vector<std::string>> watches;
    m_pathIncomplete = false;
    if (ForcedPollMs() == 0) {
        // The path walked as the kernel walks it, links followed: each folder passed is
        // watched for the name looked up in it.
        std::deque<std::string> rest = Components(m_path);
        std::string current = "/";
        int linksLeft = 40;
        while (!rest.empty()) {
            const std::string name = rest.front();
            rest.pop_front();
            if (name == ".") {
                continue;
            }
            if (name == "..") {
                current = Up(current);
                continue;
            }
            const int wd = AddWatch(current, kPathMask);
            if (wd < 0) {
                m_pathIncomplete = true;  // looked at by polling instead
            } else {
                watches[wd].push_back(name);
            }
            const std::string next = JoinPath(current, name);
            struct stat st {};
            if (::lstat(next.c_str(), &st) != 0) {
                break;  // the rest does not exist yet: its first name is watched for
            }
            if (S_ISLNK(st.st_mode) && linksLeft-- > 0) {
                char target[PATH_MAX];
                const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
                if (n <= 0) {
                    break;
                }
                std::deque<std::string> link = Components(std::string(target, n));
                rest.insert(rest.begin(), link.begin(), link.end());
                if (target[0] == '/') {
                    current = "/";
                }
            } else if (S_ISDIR(st.st_mode)) {
                current = next;
            } else {
                break;
            }
        }
    }
    for (const auto& [wd, names] : m_pathWatches) {
        if (watches.count(wd) == 0 && m_folders.count(wd) == 0) {
            ::inotify_rm_watch(m_fd.get(), wd);
        }
    }
    m_pathWatches.swap(watches);
}

void ChangeNotification::ForgetPath() {
    for (const auto& [wd, names] : m_pathWatches) {
        if (m_folders.count(wd) == 0) {
            ::inotify_rm_watch(m_fd.get(), wd);
        }
    }
    m_pathWatches.clear();
    m_pathIncomplete = false;
}

void ChangeNotification::CheckPath(bool& changed) {
    if (!m_gone && (m_rootUnmounted || MountChangedAtRoot()) && !RootStillHere()) {
        return Remounted(changed);  // the file system on the folder went, not the folder
    }
    if (!m_gone && !RootStillHere()) {
        RootGone();
    }
    if (m_gone) {
        TryComeBack(changed);
    } else {
        WatchPath();  // a link on the way may point elsewhere now, to the same folder
    }
}

void ChangeNotification::RootGone() {
    ForgetAll();  // never follow the old folder to where it went
    m_gone = true;
    m_reports.push_back({.kind = Report::gone});
}

void SetComeBackHook(std::function<void()> hook) {
    ComeBackHook() = std::move(hook);
}

void ChangeNotification::TryComeBack(bool& changed) {
    const std::size_t before = m_reports.size();
    ForgetPath();  // at the watch limit, the folder's own watch comes first
    bool back = ArmRoot();
    if (!back && ComeBackHook()) {
        ComeBackHook()();
    }
    WatchPath();  // the path may now exist further down, or lead elsewhere
    // A folder made before the way was watched again raises no event there: looked for once more.
    back = back || ArmRoot();
    if (back) {
        m_gone = false;
        // "back" first, then what of the new folder cannot be watched.
        m_reports.insert(m_reports.begin() + static_cast<long>(before),
                         Report{.kind = Report::back});
        changed = true;  // one run for whatever the new folder holds
    }
}

void ChangeNotification::MountsChanged(bool& changed) {
    changed = false;
    if (m_gone) {
        TryComeBack(changed);  // a mount may have brought the folder back
    } else if (!RootStillHere()) {
        Remounted(changed);
    } else {
        WatchPath();  // the folders on the way may be others now, the path's end the same
    }
}

void ChangeNotification::Remounted(bool& changed) {
    // Something was mounted over the folder or a folder above, or unmounted from there: what
    // the path names now is watched instead, or waited for where it names nothing.
    const bool wasPolled = m_polled;
    ForgetAll();
    if (!ArmRoot()) {
        m_gone = true;
        m_reports.push_back({.kind = Report::gone});
        TryComeBack(changed);
        return;
    }
    WatchPath();
    m_reports.push_back(
        {.kind = Report::remounted, .folders = static_cast<long>(m_folders.size())});
    if (m_polled && !wasPolled) {
        m_reports.push_back({.kind = Report::polled, .pollSeconds = std::max(1, m_pollMs / 1000)});
    }
    changed = true;  // one run for whatever the folder holds now
}
