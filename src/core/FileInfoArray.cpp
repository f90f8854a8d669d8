// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/FileInfoArray.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

#include "core/ExtensionKey.h"
#include "core/RunListing.h"
#include "kit/base/KitException.h"
#include "kit/files/DirectoryListing.h"
#include "kit/files/Paths.h"
#include "kit/text/MultiByte.h"

namespace {

// Whether `a` stands strictly before `b` in the order of `sortKind` (2 to 5).
bool ComesBefore(const CFileInfo& a, const CFileInfo& b, int sortKind) {
    switch (sortKind) {
        case SORT_SIZE_ASCENDING:
            return a.m_ullSize < b.m_ullSize;
        case SORT_SIZE_DESCENDING:
            return a.m_ullSize > b.m_ullSize;
        case SORT_PATH_ASCENDING:
            return mb::Compare(a.m_strPath, b.m_strPath) < 0;
        default:
            return mb::Compare(a.m_strPath, b.m_strPath) > 0;
    }
}

bool IsOrdering(int sortKind) {
    return sortKind >= SORT_SIZE_ASCENDING && sortKind <= SORT_PATH_DESCENDING;
}

bool Aborted(const std::int32_t* abortFlag) {
    return abortFlag != nullptr &&
           std::atomic_ref<const std::int32_t>(*abortFlag).load(std::memory_order_relaxed) != 0;
}

void Count(std::int32_t* counter) {
    if (counter != nullptr) {
        std::atomic_ref<std::int32_t>(*counter).fetch_add(1);
    }
}

}  // namespace

const CFileInfo& CFileInfoArray::GetAt(Index index) const {
    if (index < 0 || index >= GetSize()) {
        throw CInvalidArgException();
    }
    return m_records[static_cast<std::size_t>(index)];
}

CFileInfoArray::Index CFileInfoArray::InsertSorted(const CFileInfo& record, int sortKind) {
    std::size_t p = m_records.size();
    if (IsOrdering(sortKind)) {
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            if (!ComesBefore(m_records[i], record, sortKind)) {
                p = i;
                break;
            }
        }
    }
    m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(p), record);
    return static_cast<Index>(p);
}

bool CFileInfoArray::IsOrderedBy(int sortKind) const {
    for (std::size_t i = 1; i < m_records.size(); ++i) {
        if (ComesBefore(m_records[i], m_records[i - 1], sortKind)) {
            return false;
        }
    }
    return true;
}

// Adds the records of one scan, in the order they were found, with the same result as one
// InsertSorted each. On an array already in the kind's order that result is the merge of the
// old records with the new ones sorted by key, the later-found first among equal keys and the
// new before the old: n log n instead of n squared.
void CFileInfoArray::AddPending(std::vector<CFileInfo>& pending, int sortKind) {
    if (pending.empty()) {
        return;
    }
    if (!IsOrdering(sortKind)) {
        m_records.insert(m_records.end(), std::make_move_iterator(pending.begin()),
                         std::make_move_iterator(pending.end()));
    } else if (IsOrderedBy(sortKind)) {
        auto before = [sortKind](const CFileInfo& a, const CFileInfo& b) {
            return ComesBefore(a, b, sortKind);
        };
        std::reverse(pending.begin(), pending.end());
        std::stable_sort(pending.begin(), pending.end(), before);
        std::vector<CFileInfo> merged;
        merged.reserve(m_records.size() + pending.size());
        std::merge(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()),
                   std::make_move_iterator(m_records.begin()),
                   std::make_move_iterator(m_records.end()), std::back_inserter(merged), before);
        m_records.swap(merged);
    } else {
        for (const CFileInfo& record : pending) {
            InsertSorted(record, sortKind);
        }
    }
    pending.clear();
}

int CFileInfoArray::ScanFolder(CString folder, CString mask, BOOL recurse, int sortKind,
                               BOOL includeFolders, const std::int32_t* abortFlag,
                               std::int32_t* counter) {
    std::vector<CFileInfo> pending;
    int added = 0;
    try {
        added = ScanInto(pending, folder, mask, recurse, includeFolders, abortFlag, counter);
    } catch (...) {
        AddPending(pending, sortKind);  // what was found before the failure stays
        throw;
    }
    AddPending(pending, sortKind);
    return added;
}

int CFileInfoArray::ScanInto(std::vector<CFileInfo>& pending, const CString& folder,
                             const CString& mask, int recurse, int includeFolders,
                             const std::int32_t* abortFlag, std::int32_t* counter) {
    int added = 0;
    DirectoryListing listing;
    if (!listing.Open(folder.str())) {
        return 0;
    }
    EntryStatus status;

    // First pass: subfolders, each recorded (when asked) before its contents.
    if (recurse || includeFolders) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.IsFolder(i)) {
                const CString sub = folder + CString(listing.Name(i));
                if (includeFolders && listing.Stat(i, status)) {
                    status.bFolder = true;
                    pending.emplace_back().FillFromEntry(folder, listing.Name(i), status);
                    ++added;
                    Count(counter);
                }
                if (recurse) {
                    added += ScanInto(pending, sub + CString(std::string(1, kPathSeparator)), mask,
                                      recurse, includeFolders, abortFlag, counter);
                }
            }
            if (Aborted(abortFlag)) {
                break;
            }
        }
    }
    if (Aborted(abortFlag)) {
        return added;
    }

    // Second pass: files whose own extension is the mask's. The key is tested before anything
    // is read from the entry, so entries that cannot match cost no system call.
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view name = listing.Name(i);
        if (ExtensionKey(name) == mask.str() && listing.Stat(i, status) && !status.bFolder) {
            pending.emplace_back().FillFromEntry(folder, name, status);
            ++added;
            Count(counter);
        }
        if (Aborted(abortFlag)) {
            break;
        }
    }
    return added;
}

int CFileInfoArray::ScanListed(CRunListing& listing, CString folder, CString mask, int sortKind) {
    if (!listing.Refresh()) {
        return 0;
    }
    const WatchedListing& watched = listing.Watched();
    // Names are unique in a folder, and paths that share the folder compare as their names, so
    // the entries sorted by name come in path order: cheaper than sorting the records.
    std::vector<std::pair<std::string_view, std::size_t>> order;
    for (const std::size_t i : listing.Matching(mask)) {
        if (!watched.Gone(i)) {
            order.emplace_back(watched.Listing().Name(i), i);
        }
    }
    const bool sorted = sortKind == SORT_PATH_ASCENDING && m_records.empty();
    if (sorted) {
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return mb::Compare(a.first, b.first) < 0; });
    }
    std::vector<CFileInfo> pending;
    pending.reserve(order.size());
    EntryStatus status;
    for (const auto& [name, i] : order) {
        if (listing.Stat(i, status) && !status.bFolder) {
            pending.emplace_back().FillFromEntry(folder, name, status);
        }
    }
    const int added = static_cast<int>(pending.size());
    if (sorted) {
        m_records.swap(pending);
    } else {
        AddPending(pending, sortKind);
    }
    return added;
}
