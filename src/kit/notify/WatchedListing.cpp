// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/notify/WatchedListing.h"

#include <sys/inotify.h>

#include <functional>
#include <limits>

#include "kit/files/TemporaryNames.h"
#include "kit/notify/InotifyEvents.h"

namespace {

constexpr std::uint32_t kGoneEvents = IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t kMask =
    kGoneEvents | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

bool WatchedListing::Open(const std::string& folder, std::function<bool()> stop) {
    m_folder = folder;
    m_stop = std::move(stop);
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
    m_slots.clear();
    m_listed = m_listing.Open(m_folder, m_stop);
    m_gone.assign(m_listing.size(), false);
    if (m_watch) {
        IndexNames();
    }
    return m_listed;
}

void WatchedListing::IndexNames() {
    const std::size_t n = m_listing.size();
    if (n >= std::numeric_limits<std::uint32_t>::max()) {
        m_watch.reset();  // not to be kept by events: listed afresh every time
        return;
    }
    std::size_t size = 16;
    while (size < 2 * n) {
        size *= 2;
    }
    m_slots.assign(size, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t at = std::hash<std::string_view>{}(m_listing.Name(i)) & (size - 1);
        while (m_slots[at] != 0) {
            at = (at + 1) & (size - 1);
        }
        m_slots[at] = static_cast<std::uint32_t>(i + 1);
    }
}

std::optional<std::size_t> WatchedListing::Find(std::string_view name) const {
    if (m_slots.empty()) {
        return std::nullopt;
    }
    const std::size_t mask = m_slots.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(name);
    for (std::size_t at = hash & mask; m_slots[at] != 0; at = (at + 1) & mask) {
        if (m_listing.Name(m_slots[at] - 1) == name) {
            return m_slots[at] - 1;
        }
    }
    return std::nullopt;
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
            if (const std::optional<std::size_t> i = Find(e.name)) {
                m_gone[*i] = true;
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
