// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/files/DirectoryListing.h"
#include "kit/files/FileDescriptor.h"

// One listing of a folder kept exactly as a fresh listing would be, for a run that looks at the
// same folder many times: an inotify watch on the folder reports every change. Names that go
// are struck from the listing; anything else (a name that comes, lost events, the folder itself
// renamed or deleted) makes the next Refresh list the folder afresh, except the coming of one
// of the program's own temporary names, which are never files to sort. Where the folder cannot be
// watched, every Refresh lists it afresh.
class WatchedListing {
public:
    // Watches, then lists `folder` (so nothing made in between is missed). False when the
    // folder cannot be listed. `stop`, asked while a listing reads, ends it early (a folder
    // that others fill as fast as it is read has no end): the folder counts as unlistable.
    bool Open(const std::string& folder, std::function<bool()> stop = {});
    // Applies the changes since the last look; false when the folder cannot be listed now.
    bool Refresh();

    const DirectoryListing& Listing() const { return m_listing; }
    bool Gone(std::size_t i) const { return m_gone[i]; }
    // Goes up each time the folder is listed afresh, so indices into it can be rebuilt.
    std::uint64_t Generation() const { return m_generation; }
    // Whether changes are heard; if not, every Refresh lists the folder afresh.
    bool Watching() const { return static_cast<bool>(m_watch); }

private:
    bool ListAfresh();
    // Reads the queued events; false when the listing can no longer be kept by them.
    bool ApplyEvents();
    // Where each name of the listing stands: open addressing over the names' hashes, one
    // allocation for a whole folder however many names it holds.
    void IndexNames();
    std::optional<std::size_t> Find(std::string_view name) const;

    std::string m_folder;
    std::function<bool()> m_stop;
    FileDescriptor m_watch;
    DirectoryListing m_listing;
    bool m_listed = false;
    std::vector<bool> m_gone;
    std::vector<std::uint32_t> m_slots;  // 1 + the name's index; 0: a free slot
    std::uint64_t m_generation = 0;
};
