// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/StatAhead.h"
#include "kit/notify/WatchedListing.h"
#include "kit/text/CString.h"

// The source folder's listing for the length of one sort run, with its entries indexed by
// extension key. Every token of the run scans the folder as it is at that moment (a file moved
// by an earlier token is gone, a file that arrived is there); the listing only saves the
// work of reading the whole folder again for each of them. (A recorded run scans a token
// while the last batch of the token before it moves, where that batch cannot change it.)
class CRunListing {
public:
    // `bReadPlainFiles`: whether an entry the folder names a plain file (not a folder, not a
    // link) has its facts read at all. A recorded run writes them down before the file moves;
    // any other run's transfer reads what it needs from the file it opens anyway.
    // `stop`, asked while the folder is read, ends a reading early (a folder filled as fast as
    // it is read): nothing is found then.
    explicit CRunListing(const CString& strFolder, bool bReadPlainFiles = true,
                         std::function<bool()> stop = {});

    // Brings the listing up to date; false when the folder cannot be listed now.
    bool Refresh();
    // The entries whose extension key is `strMask`, in listing order; some may be gone. Tells
    // the reading ahead, if any, that the run has come to this mask.
    const std::vector<std::size_t>& Matching(const CString& strMask);
    // Reads entry i's facts, or takes those read ahead in this listing's generation; for a plain
    // file that is not to be read, only says so (`bRead` false).
    bool Stat(std::size_t i, EntryStatus& status);

    // Reads the facts of the entries of `masks` (the run's tokens, in order) ahead on a thread
    // of its own, which ends with the listing. Where changes cannot be heard it does nothing.
    void StatAhead(std::vector<std::string> masks);
    // How many entries that are not folders the masks find now, counting each mask once (as
    // for a move, whose first token takes the files) or at each of its tokens (as for a copy).
    std::size_t CountMatching(const std::vector<std::string>& masks, bool bEachToken);
    // How many facts were taken from ahead, over the listing's life.
    std::size_t TakenAhead() const;

    const WatchedListing& Watched() const { return m_listing; }

private:
    void Index();
    const std::vector<std::size_t>& Find(const std::string& mask) const;
    // Reads ahead the entries of m_aheadMasks from position `from` on, in this generation.
    void StartAhead(std::size_t from);
    bool Unread(std::size_t i) const;

    WatchedListing m_listing;
    bool m_bReadPlainFiles = true;
    std::uint64_t m_indexed = 0;  // the generation the index was built for
    std::unordered_map<std::string, std::vector<std::size_t>> m_byKey;
    std::vector<std::string> m_aheadMasks;
    std::size_t m_aheadAt = 0;  // where in m_aheadMasks the run is
    std::size_t m_takenBefore = 0;
    std::unique_ptr<CStatAhead> m_ahead;
};
