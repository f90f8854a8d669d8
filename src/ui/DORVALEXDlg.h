// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <atomic>
#include <memory>
#include <vector>

#include "core/RulesFile.h"
#include "core/SortRun.h"
#include "kit/files/FileException.h"
#include "kit/text/CString.h"
#include "kit/text/CStringArray.h"
#include "kit/threads/Event.h"
#include "kit/threads/Thread.h"
#include "kit/window/Dialog.h"
#include "watch/FolderWatchOwner.h"
#include "watch/ReturningFiles.h"

// The main dialog: the whole user interface, and the owner of all working state. The members
// the sort run uses live in CSortRunHost.
class CDORVALEXDlg : public CDialog, public CSortRunDialog {
public:
    CDORVALEXDlg();
    ~CDORVALEXDlg() override;

    // The sort run's actions, served by the dialog.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE) override {
        return CDialog::UpdateData(bSaveAndValidate);
    }
    int MessageBox(const CString& text, const CString& caption, unsigned style) override {
        return CDialog::MessageBox(text, caption, style);
    }
    void EndDialog(int nResult) override { CDialog::EndDialog(nResult); }

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    // The rules list.
    void SetupRulesListColumns();
    void InsertRuleRow(CString strExtensions, CString strDestination);
    void RefillRulesList();

    // Start-up and close.
    void LoadRulesFile();
    void ApplyCommandLine();
    void OnDestroy();
    // The rows of the rules list, as the rules file is written from them.
    std::vector<RuleRow> RuleRows();

    // The sort run from "Execute", the batch timer and the folder watch; never inside another.
    void OnBnClickedExecute();
    void OnTimer(UINT_PTR nIDEvent);
    // A batch run's folder checked before the run: false (one line on stderr, no box) when it
    // is missing, not a folder or unreadable.
    bool BatchFolderUsable();

    // Rules list editing.
    void OnLvnItemActivateRulesList(NMHDR* pNMHDR, LRESULT* pResult);
    void OnLvnKeydownRulesList(NMHDR* pNMHDR, LRESULT* pResult);
    void LoadFocusedRule();
    // "+" and "-" begin alike: the controls read, both texts right-trimmed; false (nothing
    // shown, nothing written back) when either is empty.
    bool ReadRuleEdits();
    void OnBnClickedAddRule();
    void OnBnClickedRemoveRule();

    // The folder pickers.
    void OnBnClickedBrowseSource();
    void OnBnClickedBrowseDest();

    // The folder watch.
    void OnBnClickedWatch();
    void StartFolderWatch();
    LRESULT OnSetNotifyFolderChange(WPARAM wParam, LPARAM lParam);
    // The timer's end of the pause that a notification began.
    void RunAfterFolderChange();
    // A watch's state (folder gone or back, watch limit, polled) in the status line.
    LRESULT OnWatchStateChange(WPARAM wParam, LPARAM lParam);
    void OnFileDone(const FileRecord& record) override;
    // Tells every watch thread to stop and waits for them.
    void StopFolderWatches();

    // The history (UndoCommands.cpp): each run is recorded; Ctrl+Z offers to undo the last
    // run made from this dialog, in a Yes/No box, then lists what could not go back.
    void PrepareRecording();
    void OnUndoLastRun();
    // The last run this dialog recorded and has not undone; 0: none.
    std::int64_t m_nLastRun = 0;

    int m_nNextRow = 0;
    CString m_strRulesFile = "CONFIG.TQ";
    CFileException m_exRulesFile;
    CString m_strSaveError;
    CEvent m_evStopWatch;
    CWinThread* m_pWatchThread = nullptr;
    QIcon m_hIcon;
    CListCtrl m_listRules;
    CEdit m_editExtensions;

protected:
    const std::vector<MessageMapEntry>& GetMessageMap() const override;

private:
    // A history that cannot be written is said once: a box, or stderr where no box is shown.
    void OnHistoryProblem(const std::string& problem);
    history::Recorder m_recorder{history::SettingsFromEnvironment(),
                                 [this](const std::string& problem) { OnHistoryProblem(problem); }};
    CFolderWatchOwner m_watches{m_evStopWatch};
    CString m_strWatchedFolder;
    CReturningFiles m_returningFiles;
    CString m_strReturningWarning;
    std::vector<RuleRow> m_loadedRows;  // the table as loaded, to save only a changed one
    BOOL m_bRunInProgress = FALSE;
    BOOL m_bNotificationPending = FALSE;
};
