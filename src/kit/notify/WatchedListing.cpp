// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/notify/WatchedListing.h"

#include <sys/inotify.h>

#include "kit/files/TemporaryNames.h"
#include "kit/notify/InotifyEvents.h"

namespace {

constexpr std::uint32_t kGoneEvents = IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t kMask =
    kGoneEvents | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

bool WatchedListing::Open(const std::string& folder) {
    m_folder = folder;
    m_watch.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (m_watch && ::inotify_add_watch(m_watch.get(), folder.c_str(), kMask) < 0) {
        m_watch.reset();  // out of watches, or no folder: listed afresh every time
    }
    return ListAfresh();
}

bool WatchedListing::Refresh() {
    if (m_watch && m_listed && ApplyEvents()) {
        return true;
    }
    return ListAfresh();
}

bool WatchedListing::ListAfresh() {
    ++m_generation;
    m_byName.clear();
    m_listed = m_listing.Open(m_folder);
    m_gone.assign(m_listing.size(), false);
    if (m_watch) {
        m_byName.reserve(m_listing.size());
        for (std::size_t i = 0; i < m_listing.size(); ++i) {
            m_byName.emplace(m_listing.Name(i), i);
        }
    }
    return m_listed;
}

bool WatchedListing::ApplyEvents() {
    bool exact = true;
    bool folderGone = false;
    const InotifyRead read = ReadInotifyEvents(m_watch.get(), [&](const inotify_event& e) {
        if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            folderGone = true;  // the folder is not the one under this path any more
            return false;
        }
        if ((e.mask & kGoneEvents) && e.len > 0) {
            const auto it = m_byName.find(std::string_view(e.name));
            if (it != m_byName.end()) {
                m_gone[it->second] = true;
            }
        } else if (e.len > 0 && IsTemporaryName(e.name)) {
            // The program's own name for a file in hand (an original hidden to be deleted): it
            // goes again within that file's step, and is never a file to sort.
        } else {
            exact = false;  // a name came, or events were lost
        }
        return true;
    });
    if (folderGone) {
        m_watch.reset();
        return false;
    }
    return exact && read.readable;
}
