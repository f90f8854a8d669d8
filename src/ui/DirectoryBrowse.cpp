// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DirectoryBrowse.h"

#include "kit/window/UserPrompts.h"

// Runs a folder prompt whose title belongs to the object while its start folder is static, so a
// choice made in one picker moves the start of the next; a cancelled prompt changes neither.
CString CDirectoryBrowse::s_strLastFolder;

CDirectoryBrowse::CDirectoryBrowse(CString strTitle, CString strInitialFolder, bool bKeepLast)
    : m_strTitle(strTitle.IsEmpty() ? CString("Select Directory") : strTitle) {
    if (!strInitialFolder.IsEmpty()) {
        SetInitialFolder(strInitialFolder, bKeepLast);
    }
}

void CDirectoryBrowse::SetInitialFolder(CString strFolder, bool bKeepLast) {
    // With bKeepLast a default fills only an empty memory: after /data was chosen, passing /
    // leaves /data.
    if (!bKeepLast || s_strLastFolder.IsEmpty()) {
        s_strLastFolder = strFolder;
    }
}

bool CDirectoryBrowse::DoBrowse() {
    const std::optional<CString> chosen = BrowseForFolder({m_strTitle, s_strLastFolder});
    if (!chosen) {
        return false;
    }
    m_strSelectedFolder = *chosen;
    s_strLastFolder = m_strSelectedFolder;
    return true;
}
