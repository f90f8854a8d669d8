// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RunListing.h"

#include <set>

#include "core/ExtensionKey.h"

// Keeps one listing of the source folder and answers from it which entries a mask takes and what
// their facts are. Refresh may move the listing to a new generation; the index by extension key is
// then rebuilt at the next lookup, and facts read ahead for the old generation are no longer used.
// Entry numbers mean something only within one generation, so the caller refreshes first, then
// asks Matching, then Stat with the numbers it got.
CRunListing::CRunListing(const CString& strFolder, bool bReadPlainFiles, std::function<bool()> stop)
    : m_bReadPlainFiles(bReadPlainFiles) {
    m_listing.Open(strFolder.str(), std::move(stop));
}

bool CRunListing::Unread(std::size_t i) const {
    return !m_bReadPlainFiles && m_listing.Listing().KindOf(i) == DirectoryListing::Kind::other;
}

bool CRunListing::Refresh() {
    return m_listing.Refresh();
}

void CRunListing::Index() {
    if (m_indexed == m_listing.Generation()) {
        return;
    }
    m_byKey.clear();
    const DirectoryListing& listing = m_listing.Listing();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        m_byKey[ExtensionKey(listing.Name(i))].push_back(i);
    }
    m_indexed = m_listing.Generation();
}

const std::vector<std::size_t>& CRunListing::Find(const std::string& mask) const {
    // Static, because the caller gets a reference that must outlive this call.
    static const std::vector<std::size_t> kNone;
    const auto it = m_byKey.find(mask);
    return it == m_byKey.end() ? kNone : it->second;
}

const std::vector<std::size_t>& CRunListing::Matching(const CString& strMask) {
    Index();
    const std::string& mask = strMask.str();
    if (m_ahead != nullptr) {
        // The search only goes forward from the current token, so a repeated mask finds its later
        // place: with A, B, A and the run at B, A is found at 2. A mask not found leaves the place
        // as it was.
        std::size_t at = m_aheadAt;
        while (at < m_aheadMasks.size() && m_aheadMasks[at] != mask) {
            ++at;
        }
        if (at < m_aheadMasks.size()) {
            m_aheadAt = at;
            if (m_ahead->Generation() != m_listing.Generation()) {
                StartAhead(at);  // what was read ahead belongs to the listing before
            }
        }
        // Asked again because StartAhead drops the reader when the folder is no longer watched.
        if (m_ahead != nullptr) {
            m_ahead->Enter(mask);
        }
    }
    return Find(mask);
}

std::size_t CRunListing::CountMatching(const std::vector<std::string>& masks, bool bEachToken) {
    Index();
    std::set<std::string> seen;
    std::size_t n = 0;
    for (const std::string& mask : masks) {
        // With three files for a mask that is given twice, the count is 3, or 6 with bEachToken.
        if (!seen.insert(mask).second && !bEachToken) {
            continue;
        }
        for (const std::size_t i : Find(mask)) {
            n += !m_listing.Gone(i) &&
                 m_listing.Listing().KindOf(i) != DirectoryListing::Kind::folder;
        }
    }
    return n;
}

bool CRunListing::Stat(std::size_t i, EntryStatus& status) {
    if (Unread(i)) {
        status = EntryStatus();
        status.bRead = false;
        return true;
    }
    bool ok = false;
    // Entry i names another file in another generation, so the generations are compared before
    // Take; when Take has nothing for i, the entry is read directly below.
    if (m_ahead != nullptr && m_ahead->Generation() == m_listing.Generation() &&
        m_ahead->Take(i, status, ok)) {
        return ok;
    }
    return m_listing.Listing().Stat(i, status);
}

void CRunListing::StatAhead(std::vector<std::string> masks) {
    m_aheadMasks = std::move(masks);
    m_aheadAt = 0;
    Index();
    StartAhead(0);
}

std::size_t CRunListing::TakenAhead() const {
    return m_takenBefore + (m_ahead != nullptr ? m_ahead->TakenAhead() : 0);
}

void CRunListing::StartAhead(std::size_t from) {
    if (m_ahead != nullptr) {
        // The reader's count goes with it, so it is added to the total first.
        m_takenBefore += m_ahead->TakenAhead();
        m_ahead.reset();
    }
    if (!m_listing.Watching()) {
        return;  // every look lists afresh: nothing read ahead would ever be used
    }
    // Each entry once, under the first token that takes it, and none already gone or not to read.
    std::vector<std::string> masks;
    std::vector<std::vector<std::size_t>> entries;
    std::set<std::string> seen;
    for (std::size_t k = from; k < m_aheadMasks.size(); ++k) {
        if (!seen.insert(m_aheadMasks[k]).second) {
            continue;
        }
        // A mask and its entry list are added together, after repeats are skipped, so both vectors
        // keep the same positions even when a list stays empty.
        masks.push_back(m_aheadMasks[k]);
        std::vector<std::size_t>& live = entries.emplace_back();
        for (const std::size_t i : Find(m_aheadMasks[k])) {
            if (!m_listing.Gone(i) && !Unread(i)) {
                live.push_back(i);
            }
        }
    }
    m_ahead =
        std::make_unique<CStatAhead>(m_listing.Listing(), m_listing.Generation(), masks, entries);
}
