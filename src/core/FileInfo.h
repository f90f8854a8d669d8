// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "kit/base/CTime.h"
#include "kit/text/CString.h"
#include "kit/transfer/FileRecord.h"

struct EntryStatus;

// One file or folder found by the folder scan.
class CFileInfo {
public:
    static constexpr std::uint32_t kFolderAttribute = 0x10;
    static constexpr std::uint32_t kNormalAttribute = 0x80;

    CString m_strPath;
    std::uint32_t m_dwAttributes = 0xFFFFFFFF;
    std::uint64_t m_ullSize = 0;
    CTime m_timeCreation;
    CTime m_timeLastAccess;
    CTime m_timeLastWrite;
    CString::Index m_nNameStart = -1;  // where the name starts in m_strPath; -1: not known
    FileIdentity m_identity;           // as listed

    // Fills the record for the entry `name` of `folder` (which ends in the separator).
    void FillFromEntry(const CString& folder, std::string_view name, const EntryStatus& status);

    // The name part of the path: stem and extension.
    CString GetFileName() const;

    bool IsFolder() const { return (m_dwAttributes & kFolderAttribute) != 0; }
};

// A file time as the record keeps it: the true instant in seconds since 1970 UTC, or 0 for a
// time that cannot be represented (before 1970 or after the year 3000).
CTime RecordTime(std::int64_t secondsSince1970);
