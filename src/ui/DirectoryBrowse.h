// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/text/CString.h"

// The folder picker. Every picker of the process opens at one shared folder: the last folder
// chosen in any of them.
class CDirectoryBrowse {
public:
    CDirectoryBrowse(CString strTitle, CString strInitialFolder, bool bKeepLast);
    virtual ~CDirectoryBrowse() = default;

    void SetTitle(CString strTitle) { m_strTitle = strTitle; }
    // Makes `strFolder` the shared folder, unless `bKeepLast` and one is remembered already.
    static void SetInitialFolder(CString strFolder, bool bKeepLast);
    // Shows the browser; true when a folder was chosen, which then stands in
    // m_strSelectedFolder and in the shared folder.
    bool DoBrowse();

    CString m_strTitle;
    CString m_strSelectedFolder;
    static CString s_strLastFolder;
};
