// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DORVALEXDlg.h"
#include "ui/DialogWatch.h"
#include "ui/WindowJob.h"

#include <algorithm>
#include <cstring>

#include "core/RulesFile.h"
#include "kit/files/FolderCheck.h"
#include "kit/window/UserPrompts.h"
#include "res/AppIcon.h"
#include "res/MainDialogTemplate.h"
#include "res/resource.h"
#include "watch/FolderWatch.h"

// Sets up the main dialog, moves values between its controls and members, and writes the rules
// table back when the window goes. OnInitDialog fills the table from the rules file, keeps its
// rows as the baseline for saving, and lets the command line start a batch run by timer. Button,
// list, timer and thread messages reach their handlers through the message map. OnDestroy ends the
// job and the watches before it compares the table with the baseline, so nothing still posts to
// the window while the rules are saved.
CDORVALEXDlg::CDORVALEXDlg() : CDialog(MainDialogTemplate()), m_hIcon(LoadAppIcon()) {}

CDORVALEXDlg::~CDORVALEXDlg() {
    // Both use this object until they end.
    m_pJob.reset();
    StopFolderWatches();
}

// Built on the first call and shared by later ones, so an entry may name a member function but
// nothing that belongs to one dialog object.
const std::vector<MessageMapEntry>& CDORVALEXDlg::GetMessageMap() const {
    using D = CDORVALEXDlg;
    static const std::vector<MessageMapEntry> map = {
        ON_BN_CLICKED(IDC_BROWSE_SOURCE, &D::OnBnClickedBrowseSource),
        ON_BN_CLICKED(IDC_EXECUTE, &D::OnBnClickedExecute),
        ON_BN_CLICKED(IDC_BROWSE_DEST, &D::OnBnClickedBrowseDest),
        ON_NOTIFY(LVN_ITEMACTIVATE, IDC_RULES_LIST, &D::OnLvnItemActivateRulesList),
        ON_NOTIFY(LVN_KEYDOWN, IDC_RULES_LIST, &D::OnLvnKeydownRulesList),
        ON_BN_CLICKED(IDC_ADD_RULE, &D::OnBnClickedAddRule),
        ON_BN_CLICKED(IDC_REMOVE_RULE, &D::OnBnClickedRemoveRule),
        ON_WM_DESTROY(&D::OnDestroy),
        ON_WM_TIMER(&D::OnTimer),
        ON_BN_CLICKED(IDC_WATCH, &D::OnBnClickedWatch),
        ON_REGISTERED_MESSAGE(g_nFolderChangeMsg, &D::OnSetNotifyFolderChange),
        ON_REGISTERED_MESSAGE(g_nWatchStateMsg, &D::OnWatchStateChange),
        ON_REGISTERED_MESSAGE(g_nJobEventMsg, &D::OnJobEvent),
    };
    return map;
}

// Serves both directions: UpdateData(TRUE) reads the controls into the members and
// UpdateData(FALSE) writes the members out.
void CDORVALEXDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, IDC_KEEP_ORIGINALS, m_bKeepOriginals);
    DDX_Text(pDX, IDC_SOURCE_FOLDER, m_strSourceFolder);
    DDX_Text(pDX, IDC_EXTENSIONS, m_strExtensions);
    DDX_Control(pDX, IDC_RULES_LIST, m_listRules);
    DDX_Text(pDX, IDC_DEST_FOLDER, m_strDestination);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDX_Control(pDX, IDC_EXTENSIONS, m_editExtensions);
}

BOOL CDORVALEXDlg::OnInitDialog() {
    // Must come first: the steps below use the window's controls, m_listRules among them.
    CDialog::OnInitDialog();
    m_strTitle = GetWindowText();
    SetIcon(m_hIcon);
    SetupRulesListColumns();
    m_arrExtensions.RemoveAll();
    m_arrDestinations.RemoveAll();
    m_bAutoMode = FALSE;
    LoadRulesFile();
    RefillRulesList();
    // Read from the list and not from the arrays, because rows lose trailing blanks on their way
    // in. A rule loaded as "jpg " is "jpg" both here and at closing, so the trimming alone causes
    // no save.
    m_loadedRows = RuleRows();
    PrepareRecording();
    ApplyCommandLine();
    return TRUE;
}

void CDORVALEXDlg::SetupRulesListColumns() {
    m_listRules.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    struct Column {
        const char* title;
        int width;
    };
    static const Column kColumns[] = {{"File extensions", 240}, {"Destination folders", 300}};
    for (int i = 0; i < 2; ++i) {
        m_listRules.InsertColumn(i, kColumns[i].title, LVCFMT_LEFT, kColumns[i].width, i);
    }
}

// Appends at m_nNextRow, which must equal the number of rows. The texts come by value, so trimming
// them leaves the caller's strings alone.
void CDORVALEXDlg::InsertRuleRow(CString strExtensions, CString strDestination) {
    m_listRules.InsertItem(m_nNextRow, CString());
    strExtensions.TrimRight();
    m_listRules.SetItemText(m_nNextRow, 0, strExtensions);
    strDestination.TrimRight();
    m_listRules.SetItemText(m_nNextRow, 1, strDestination);
    ++m_nNextRow;
}

void CDORVALEXDlg::RefillRulesList() {
    m_strExtensions.Empty();
    m_strDestination.Empty();
    m_listRules.DeleteAllItems();
    m_nNextRow = 0;
    // The halves of a rule are paired by index, so arrays of unequal length show no rows at all.
    // At start-up that empty table also becomes the baseline, and closing without an edit then
    // leaves the file untouched.
    if (m_arrExtensions.GetSize() == m_arrDestinations.GetSize()) {
        for (CStringArray::Index i = 0; i < m_arrExtensions.GetSize(); ++i) {
            InsertRuleRow(m_arrExtensions[i], m_arrDestinations[i]);
        }
    }
    UpdateData(FALSE);
}

void CDORVALEXDlg::LoadRulesFile() {
    ::LoadRulesFile(m_strRulesFile, m_arrExtensions, m_arrDestinations);
}

void CDORVALEXDlg::ApplyCommandLine() {
    if (m_pArguments == nullptr || m_pArguments->GetSize() == 0) {
        return;
    }
    m_strSourceFolder = m_pArguments->GetAt(0);
    // COPY counts only as the second of exactly two arguments; with a third one present the flag
    // keeps its value.
    if (m_pArguments->GetSize() == 2 && m_pArguments->GetAt(1) == "COPY") {
        m_bKeepOriginals = TRUE;
    }
    UpdateData(FALSE);
    // A timer starts the run, so that OnInitDialog can return first and the run begins from the
    // message loop.
    SetTimer(IDT_BATCH_RUN, 100);
}

void CDORVALEXDlg::OnDestroy() {
    // The job and the watch threads post to this window; none may outlive it.
    if (m_pJob) {
        m_pJob->Stop();
        m_pJob->Join();
    }
    StopFolderWatches();
    // Last, as the rules are read back from the list control, which must still hold its rows.
    SaveRulesIfChanged();
}

void CDORVALEXDlg::SaveRulesIfChanged() {
    const std::vector<RuleRow> rows = RuleRows();
    // An unchanged table leaves the file as it is: byte for byte, comments, line ends and
    // whatever follows a 0x1A byte included, and a read-only file is no error then.
    if (rows == m_loadedRows) {
        return;
    }
    if (!SaveRulesFile(m_strRulesFile, rows, m_exRulesFile)) {
        m_strSaveError.Format(
            "ERROR: Impossible to write file %s\n\n%s\n\nInformarmation not saved.", m_strRulesFile,
            m_exRulesFile.GetErrorMessage());
        if (!m_bAutoMode) {
            CDialog::MessageBox(m_strSaveError, CString(), MB_OK);
        }
        // The baseline stays as it was, so a later call sees the difference again and retries the
        // write.
        return;
    }
    m_loadedRows = rows;
}

std::vector<RuleRow> CDORVALEXDlg::RuleRows() {
    std::vector<RuleRow> rows;
    const int n = m_listRules.GetItemCount();
    for (int i = 0; i < n; ++i) {
        rows.emplace_back(m_listRules.GetItemText(i, 0), m_listRules.GetItemText(i, 1));
    }
    return rows;
}

void CDORVALEXDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == IDT_BATCH_RUN) {
        // A timer repeats until it is killed; left on, it would fire again 100 ms later, even
        // while a box of this run is open.
        KillTimer(IDT_BATCH_RUN);
        if (!BatchFolderUsable()) {
            CDialog::EndDialog(IDCANCEL);
            return;
        }
        OnBnClickedExecute();
        // A batch run that stopped at an input check leaves the dialog open for a person to
        // close; where none can see it, it would wait for ever.
        if (!m_pJob && !PromptsReachAPerson() && !IsEnded()) {
            CDialog::EndDialog(IDCANCEL);
        }
    } else if (nIDEvent == IDT_WATCH_RUN) {
        RunAfterFolderChange();
    } else if (nIDEvent == IDT_PROGRESS) {
        ShowProgress();
    }
}

bool CDORVALEXDlg::BatchFolderUsable() {
    CString strFolder = m_strSourceFolder;
    strFolder.TrimRight();
    if (strFolder.IsEmpty()) {
        return true;  // the run's own check says so, in its box
    }
    // A cron job with a typo in the folder must learn of it.
    if (const int error = FolderOpenError(strFolder.str())) {
        ReportFailureOnStderr("cannot sort " + strFolder + ": " + CString(std::strerror(error)));
        return false;
    }
    return true;
}
