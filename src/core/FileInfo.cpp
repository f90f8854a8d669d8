// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/FileInfo.h"

#include "kit/files/DirectoryListing.h"
#include "kit/files/FilePath.h"
#include "kit/files/Paths.h"

namespace {
constexpr std::int64_t kLastRepresentable = 32535215999;  // 3000-12-31 23:59:59 UTC
}

CTime RecordTime(std::int64_t secondsSince1970) {
    if (secondsSince1970 < 0 || secondsSince1970 > kLastRepresentable) {
        return CTime(0);
    }
    return CTime(secondsSince1970);
}

void CFileInfo::FillFromEntry(const CString& folder, std::string_view name,
                              const EntryStatus& status) {
    m_strPath = CString(FilePath::InFolder(folder.str(), name).TakePath());
    // The folder ends in the separator, so its length is the index of the name: "/in/" and "a.pdf"
    // give 4.
    m_nNameStart = folder.GetLength();
    m_dwAttributes = status.bFolder ? kFolderAttribute : kNormalAttribute;
    m_ullSize = status.size;
    m_timeCreation = RecordTime(status.creation);
    m_timeLastAccess = RecordTime(status.lastAccess);
    m_timeLastWrite = RecordTime(status.lastWrite);
    // The last value carries bRead along, so a record filled without reading the entry is marked
    // as not known.
    m_identity = {status.device, status.inode, status.ownSize, status.lastWriteNs, status.bRead};
}

CString CFileInfo::GetFileName() const {
    // A path that was not set by FillFromEntry still has -1 here and is split by FileNamePart.
    return m_nNameStart >= 0 ? m_strPath.Mid(m_nNameStart) : FileNamePart(m_strPath);
}
