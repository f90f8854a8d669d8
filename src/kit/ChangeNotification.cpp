#include "kit/ChangeNotification.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/DirectoryListing.h"
#include "kit/InUseFiles.h"

namespace {

constexpr std::uint32_t kFileEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kMask = kFileEvents | IN_CLOSE_WRITE | IN_ONLYDIR;

}  // namespace

bool ChangeNotification::Open(const std::string& folder, bool subtree) {
    m_folders.clear();
    m_subtree = subtree;
    m_root = folder;
    while (m_root.size() > 1 && m_root.back() == '/') {
        m_root.pop_back();
    }
    m_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_fd || m_root.empty()) {
        return false;
    }
    const int wd = ::inotify_add_watch(m_fd.get(), m_root.c_str(), kMask);
    if (wd < 0) {
        m_fd.reset();
        return false;
    }
    m_folders[wd] = m_root;
    if (m_subtree) {
        DirectoryListing listing;
        if (listing.Open(m_root)) {
            for (std::size_t i = 0; i < listing.size(); ++i) {
                if (listing.IsFolder(i)) {
                    WatchTree(m_root + "/" + std::string(listing.Name(i)));
                }
            }
        }
    }
    return true;
}

bool ChangeNotification::WatchTree(const std::string& folder) {
    // Symbolic links are not followed, so a link back up the tree cannot loop.
    const int wd = ::inotify_add_watch(m_fd.get(), folder.c_str(), kMask | IN_DONT_FOLLOW);
    if (wd < 0) {
        // Out of watches (or the folder went): the folders already watched keep working.
        return false;
    }
    m_folders[wd] = folder;
    // Listed after the watch exists, so nothing created meanwhile is missed.
    bool holdsFiles = false;
    DirectoryListing listing;
    if (listing.Open(folder)) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            struct stat st {};
            const std::string path = folder + "/" + std::string(listing.Name(i));
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                holdsFiles = WatchTree(path) || holdsFiles;
            } else {
                holdsFiles = true;
            }
        }
    }
    return holdsFiles;
}

void ChangeNotification::ForgetTree(const std::string& folder) {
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
    if (!AnyFileInUse()) {
        return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && TakeFileInUse(st.st_dev, st.st_ino);
}

bool ChangeNotification::Drain(bool& changed) {
    changed = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN;
        }
        if (n == 0) {
            return false;
        }
        for (ssize_t pos = 0; pos < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
            pos += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: count it as a change and bring the watches up to date.
                changed = true;
                if (m_subtree) {
                    WatchTree(m_root);
                }
                continue;
            }
            if (e->mask & IN_IGNORED) {
                m_folders.erase(e->wd);
                continue;
            }
            const auto folder = m_folders.find(e->wd);
            if (folder == m_folders.end() || e->len == 0) {
                continue;
            }
            const std::string path = folder->second + "/" + e->name;
            if (e->mask & IN_ISDIR) {
                if (!m_subtree) {
                    continue;
                }
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    changed = WatchTree(path) || changed;
                } else if (e->mask & IN_MOVED_FROM) {
                    ForgetTree(path);
                }
                continue;
            }
            if (e->mask & kFileEvents) {
                changed = true;
            } else if ((e->mask & IN_CLOSE_WRITE) && ClosedFileWasInUse(path)) {
                changed = true;
            }
        }
    }
}
