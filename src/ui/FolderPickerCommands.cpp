// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/Paths.h"
#include "ui/DORVALEXDlg.h"
#include "ui/DirectoryBrowse.h"

// Lets the user pick the source or the destination folder; both handlers read the controls first,
// since the closing UpdateData(FALSE) rewrites every field and would drop text typed meanwhile.
void CDORVALEXDlg::OnBnClickedBrowseSource() {
    UpdateData(TRUE);
    CDirectoryBrowse browse(CString(), CString(), true);
    // Keeps a folder chosen earlier, so the root is the start only until the first choice.
    CDirectoryBrowse::SetInitialFolder(kRootFolder, true);
    browse.SetTitle("Select folder to sort ");
    if (browse.DoBrowse()) {
        m_strSourceFolder = browse.m_strSelectedFolder;
        UpdateData(FALSE);
        m_editExtensions.SetFocus();
    }
}

void CDORVALEXDlg::OnBnClickedBrowseDest() {
    UpdateData(TRUE);
    CDirectoryBrowse browse(CString(), CString(), true);
    CDirectoryBrowse::SetInitialFolder(kRootFolder, true);
    browse.SetTitle("Select destination folder where copy/move files with specified extensions");
    if (browse.DoBrowse()) {
        m_strDestination = browse.m_strSelectedFolder;
        UpdateData(FALSE);
    }
}
