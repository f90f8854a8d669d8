// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/RulesFile.h"
#include "core/SortRun.h"
#include "kit/files/FileException.h"
#include "kit/text/CString.h"
#include "kit/text/CStringArray.h"
#include "kit/threads/Event.h"
#include "kit/threads/Thread.h"
#include "kit/window/Dialog.h"
#include "ui/WatchNotifier.h"
#include "ui/WindowJob.h"
#include "watch/FolderWatchOwner.h"
#include "watch/ReturningFiles.h"

class CWindowRun;
class CWindowUndo;
class QWidget;

// The main dialog: the whole user interface, and the owner of all working state. The members
// the sort run uses live in CSortRunHost; each run works on copies of them on a thread of its
// own (CWindowRun), so the window stays live while it goes on.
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
    // Writes the rules file from the rows, only when they differ from what was loaded or last
    // saved; the save-failure box unless in auto mode.
    void SaveRulesIfChanged();
    // The rows of the rules list, as the rules file is written from them.
    std::vector<RuleRow> RuleRows();

    // The sort run from "Execute" and the batch timer (RunCommands.cpp): the controls read and
    // checked here, the run on its own thread; never a run inside a run.
    void OnBnClickedExecute();
    void OnTimer(UINT_PTR nIDEvent);
    // A batch run's folder checked before the run: false (one line on stderr, no box) when it
    // is missing, not a folder or unreadable.
    bool BatchFolderUsable();
    // Quit, the close box and a stop signal: a run in progress stops first (the file in hand
    // finished, its batch flushed), the boxes of what it left come, then the dialog ends.
    void OnCancel() override;
    // Escape: stops a run in progress and keeps the window; otherwise the dialog ends.
    void OnEscapeKey() override;
    // SIGINT, SIGTERM, SIGHUP: as Quit; open pickers and boxes are closed.
    void OnStopSignal(int nSignal);
    // The desktop session ends: a run in progress is stopped and waited for, the rules saved.
    void OnSessionEnding();
    // The stop signal that ended the dialog, or 0.
    int StopSignal() const { return m_nStopSignal; }
    // Whether a run or an undo is in progress.
    bool JobInProgress() const { return m_pJob != nullptr; }
    LRESULT OnJobEvent(WPARAM wParam, LPARAM lParam);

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

    // The folder watch (WatchCommands.cpp): each watch sorts the folder it was started on.
    void OnBnClickedWatch();
    void StartFolderWatch();
    LRESULT OnSetNotifyFolderChange(WPARAM wParam, LPARAM lParam);
    // The timer's end of the pause that a notification began.
    void RunAfterFolderChange();
    // A watch's state (folder gone or back, watch limit, polled) in the status line.
    LRESULT OnWatchStateChange(WPARAM wParam, LPARAM lParam);
    // Tells every watch thread to stop and waits for them.
    void StopFolderWatches();
    // The folders watched now, in the order they were started.
    std::vector<CString> WatchedFolders() const;

    // The history (UndoCommands.cpp): each run is recorded; Ctrl+Z offers to undo the last
    // run made from this dialog, or every run of a watch, in a Yes/No box, then lists what
    // could not go back. Ctrl+H opens the history window.
    void PrepareRecording();
    void OnUndoLastRun();
    void OnShowHistory();
    // Undoes `runs` on a job thread once no other job runs; `watch`, when not 0, is the watch
    // of these runs, stopped first so that the files put back are not sorted again.
    void UndoRuns(std::vector<std::int64_t> runs, int watch = 0);
    // The last run this dialog made that changed files and is not undone; 0: none.
    std::int64_t m_nLastRun = 0;
    // A run that changed files but could not be recorded came after m_nLastRun.
    bool m_bLastRunUnrecorded = false;

    int m_nNextRow = 0;
    CString m_strRulesFile = "CONFIG.TQ";
    CFileException m_exRulesFile;
    CString m_strSaveError;
    CWinThread* m_pWatchThread = nullptr;
    QIcon m_hIcon;
    CListCtrl m_listRules;
    CEdit m_editExtensions;

protected:
    const std::vector<MessageMapEntry>& GetMessageMap() const override;
    // Told when a run of this dialog starts on its thread (tests count them).
    virtual void OnRunStarted() {}

private:
    // What the window's thread does next, in order, never one inside another: a box shown
    // while a run goes on opens its own loop, in which the next box must wait.
    void Later(std::function<void()> action);
    void DoActions();

    // Jobs (RunCommands.cpp).
    enum class JobKind { manual, batch, watch, undo };
    // Starts a run of the members' rules on `strFolder` with `bKeep`; `watch` is its watch, and
    // `copied` what that watch's copies were made of.
    void StartRun(JobKind kind, const CString& strFolder, BOOL bKeep, int watch,
                  std::shared_ptr<CCopiedOriginals> copied = nullptr);
    void StartJob(std::unique_ptr<CWindowJob> job, JobKind kind);
    void FinishJob();
    void FinishRun(CWindowRun& run);
    void FinishUndo(CWindowUndo& undo);
    // Starts what waited for the job that ended: an undo, a pressed "Execute", watch runs.
    void StartNextJob();
    // Whether nothing new may start: the dialog is ending.
    bool Ending() const { return m_bCloseRequested || IsEnded(); }
    // The controls that feed a run, disabled while a run from them goes on.
    void EnableInputs(BOOL bEnable);
    // The status line with how far the job is.
    void ShowProgress();
    void ShowStatus(const CString& text);
    // Ends the dialog once the job in hand has stopped and its boxes were shown.
    void CloseWhenIdle(int nResult);

    // Watches (WatchCommands.cpp).
    struct Watch;
    struct WatchInbox;
    Watch* FindWatch(int id);
    // What the watches said since the last look: which changed, and their states.
    void TakeWatchMessages();
    void ScheduleWatchRun(int watch);
    void StopWatch(int id);
    // The title and the status line while watches are on.
    void ShowWatchSummary();
    void WatchRunEnded(int watch, CWindowRun& run);

    // A history that cannot be written is said once: a box, or stderr where no box is shown.
    // Heard on the run's thread; shown on the window's.
    void OnHistoryProblem(const std::string& problem);
    void ShowHistoryProblems();

    history::Recorder m_recorder{history::SettingsFromEnvironment(),
                                 [this](const std::string& problem) { OnHistoryProblem(problem); }};
    std::mutex m_problemMutex;
    std::vector<std::string> m_historyProblems;  // under m_problemMutex

    std::vector<std::unique_ptr<Watch>> m_watches;
    std::shared_ptr<WatchInbox> m_watchInbox;
    int m_nNextWatchId = 1;
    std::vector<int> m_pendingWatchRuns;  // watches whose folders changed, in order
    int m_nRunAfterTimerWatch = 0;
    CReturningFiles m_returningFiles;
    // What copying runs of a notification from no watch of this window copied.
    std::shared_ptr<CCopiedOriginals> m_pFieldsCopied = std::make_shared<CCopiedOriginals>();
    CString m_strReturningWarning;
    CString m_strTitle;  // the template's caption
    CWatchNotifier m_notifier;

    std::unique_ptr<CWindowJob> m_pJob;
    JobKind m_jobKind = JobKind::manual;
    int m_nJobWatch = 0;
    std::uint64_t m_ullCopiedBefore = 0;   // the process's bytes copied when the job began
    QWidget* m_pFocusBeforeJob = nullptr;  // a control of this dialog
    bool m_bExecutePending = false;
    std::vector<std::int64_t> m_pendingUndo;
    int m_nPendingUndoWatch = 0;
    bool m_bCloseRequested = false;
    int m_nCloseResult = IDCANCEL;
    int m_nStopSignal = 0;
    std::deque<std::function<void()>> m_actions;
    bool m_bInActions = false;

    std::vector<RuleRow> m_loadedRows;  // the table as loaded or last saved
};
