// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/notify/WatchedListing.h"
#include "kit/text/CString.h"

// The source folder's listing for the length of one sort run, with its entries indexed by
// extension key. Every token of the run scans the folder as it is at that moment (a file moved
// by an earlier token is gone, a file that arrived is there); the listing only saves the
// work of reading the whole folder again for each of them.
class CRunListing {
public:
    explicit CRunListing(const CString& strFolder);

    // Brings the listing up to date; false when the folder cannot be listed now.
    bool Refresh();
    // The entries whose extension key is `strMask`, in listing order; some may be gone.
    const std::vector<std::size_t>& Matching(const CString& strMask);

    const WatchedListing& Watched() const { return m_listing; }

private:
    WatchedListing m_listing;
    std::uint64_t m_indexed = 0;  // the generation the index was built for
    std::unordered_map<std::string, std::vector<std::size_t>> m_byKey;
};
