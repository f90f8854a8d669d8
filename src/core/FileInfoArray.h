// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "core/FileInfo.h"
#include "kit/base/Types.h"

// Where InsertSorted puts a record.
enum SortKind {
    SORT_SIZE_ASCENDING = 2,
    SORT_SIZE_DESCENDING = 3,
    SORT_PATH_ASCENDING = 4,
    SORT_PATH_DESCENDING = 5,
};

class CRunListing;

// An ordered array of file records, with the folder scan that fills it.
class CFileInfoArray {
public:
    using Index = std::ptrdiff_t;

    CFileInfoArray() = default;
    virtual ~CFileInfoArray() = default;

    Index GetSize() const { return static_cast<Index>(m_records.size()); }
    const CFileInfo& GetAt(Index index) const;
    const CFileInfo& operator[](Index index) const { return GetAt(index); }
    // Moves the records out, leaving the array empty.
    std::vector<CFileInfo> TakeRecords() {
        std::vector<CFileInfo> records;
        records.swap(m_records);
        return records;
    }

    // Inserts a copy of `record` where `sortKind` orders it and returns its index. With kinds
    // 2 to 5 it goes before the first record that does not come before it, so among equal keys
    // the one inserted last stands first; any other kind appends.
    virtual Index InsertSorted(const CFileInfo& record, int sortKind);

    // Adds a record for every entry of `folder` (ending in the separator) that is a file whose
    // own extension, upper-cased and led by "*", equals `mask`; with `includeFolders` also one
    // for every subfolder, and with `recurse` the subfolders' contents, each folder before its
    // contents. A non-zero *abortFlag stops the scan; *counter goes up by one per record.
    // Returns the number of records added. A missing or unreadable folder adds nothing.
    int ScanFolder(CString folder, CString mask, BOOL recurse, int sortKind, BOOL includeFolders,
                   const std::int32_t* abortFlag = nullptr, std::int32_t* counter = nullptr);

    // The same as ScanFolder(folder, mask, FALSE, sortKind, FALSE), over the run's listing of
    // that folder instead of a listing of its own. Where that listing leaves plain files unread,
    // their records hold only path and type (`m_identity.bKnown` false).
    int ScanListed(CRunListing& listing, CString folder, CString mask, int sortKind);

private:
    int ScanInto(std::vector<CFileInfo>& pending, const CString& folder, const CString& mask,
                 int recurse, int includeFolders, const std::int32_t* abortFlag,
                 std::int32_t* counter);
    void AddPending(std::vector<CFileInfo>& pending, int sortKind);
    bool IsOrderedBy(int sortKind) const;

    std::vector<CFileInfo> m_records;
};
