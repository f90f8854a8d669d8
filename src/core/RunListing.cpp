// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RunListing.h"

#include "core/ExtensionKey.h"

CRunListing::CRunListing(const CString& strFolder) {
    m_listing.Open(strFolder.str());
}

bool CRunListing::Refresh() {
    return m_listing.Refresh();
}

const std::vector<std::size_t>& CRunListing::Matching(const CString& strMask) {
    if (m_indexed != m_listing.Generation()) {
        m_byKey.clear();
        const DirectoryListing& listing = m_listing.Listing();
        for (std::size_t i = 0; i < listing.size(); ++i) {
            m_byKey[ExtensionKey(listing.Name(i))].push_back(i);
        }
        m_indexed = m_listing.Generation();
    }
    static const std::vector<std::size_t> kNone;
    const auto it = m_byKey.find(strMask.str());
    return it == m_byKey.end() ? kNone : it->second;
}
