// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog's runs and undos, each on a thread of its own, and the end of the window around
// them: the window's thread shows how far they are and their boxes, and stops them.
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "kit/transfer/FileCopy.h"
#include "kit/window/UserPrompts.h"
#include "res/resource.h"
#include "ui/DORVALEXDlg.h"
#include "ui/RunText.h"
#include "ui/WindowRun.h"
#include "ui/WindowUndo.h"

namespace {

// How often the status line looks at how far a job is.
constexpr unsigned kProgressMs = 200;

// The controls that feed a run: disabled while a run of them goes on.
constexpr int kRunInputs[] = {IDC_BROWSE_SOURCE, IDC_KEEP_ORIGINALS, IDC_EXTENSIONS,
                              IDC_BROWSE_DEST,   IDC_ADD_RULE,       IDC_REMOVE_RULE,
                              IDC_RULES_LIST,    IDC_EXECUTE,        IDC_WATCH};

// Below this, the bytes copied say nothing the count of files does not.
constexpr std::uint64_t kLargeBytes = 64u << 20;

// "340 MiB", "1.2 GiB".
CString SizeText(std::uint64_t bytes) {
    CString text;
    if (bytes >= (1ull << 30)) {
        text.Format("%.1f GiB", static_cast<double>(bytes) / static_cast<double>(1ull << 30));
    } else {
        text.Format("%d MiB", static_cast<int>(bytes >> 20));
    }
    return text;
}

CString CountOf(std::size_t n, const char* one, const char* many) {
    CString text;
    text.Format(n == 1 ? one : many, static_cast<int>(n));
    return text;
}

}  // namespace

void CDORVALEXDlg::Later(std::function<void()> action) {
    m_actions.push_back(std::move(action));
    DoActions();
}

void CDORVALEXDlg::DoActions() {
    if (m_bInActions) {
        return;  // a box of an earlier action is open: the outer call goes on after it
    }
    struct Guard {
        bool& b;
        ~Guard() { b = false; }
    } guard{m_bInActions};
    m_bInActions = true;
    while (!m_actions.empty() && GetSafeHwnd() != 0) {
        const std::function<void()> action = std::move(m_actions.front());
        m_actions.pop_front();
        action();
    }
}

void CDORVALEXDlg::OnBnClickedExecute() {
    if (Ending()) {
        return;
    }
    if (m_pJob) {
        // A watch's run or an undo in hand: this run follows it, with the controls as they are
        // then. Never a run inside a run.
        m_bExecutePending = m_jobKind == JobKind::watch || m_jobKind == JobKind::undo;
        return;
    }
    UpdateData(TRUE);
    if (!CheckInput()) {
        MessageBox(InputErrorText(m_runResult.input), CString(), MB_OK);
        return;
    }
    const bool bBatch = m_pArguments != nullptr && m_pArguments->GetSize() > 0;
    StartRun(bBatch ? JobKind::batch : JobKind::manual, m_strSourceFolder, m_bKeepOriginals, 0);
}

void CDORVALEXDlg::StartRun(JobKind kind, const CString& strFolder, BOOL bKeep, int watch,
                            std::shared_ptr<CCopiedOriginals> copied) {
    auto run = std::make_unique<CWindowRun>();
    run->m_pCopied = std::move(copied);
    run->m_arrExtensions = m_arrExtensions;
    run->m_arrDestinations = m_arrDestinations;
    run->m_strSourceFolder = strFolder;
    run->m_bKeepOriginals = bKeep;
    run->m_bAutoMode = kind == JobKind::watch ? TRUE : m_bAutoMode;
    run->m_bCountFiles = true;
    run->m_pRecorder = &m_recorder;
    run->m_historyRun = m_historyRun;
    run->m_historyRun.mode = kind == JobKind::batch   ? "batch"
                             : kind == JobKind::watch ? "watch"
                                                      : "window";
    m_nJobWatch = watch;
    if (kind != JobKind::watch) {
        EnableInputs(FALSE);
    }
    OnRunStarted();
    StartJob(std::move(run), kind);
}

void CDORVALEXDlg::StartJob(std::unique_ptr<CWindowJob> job, JobKind kind) {
    m_jobKind = kind;
    m_pJob = std::move(job);
    m_ullCopiedBefore = CopiedBytes();
    const HWND hwnd = GetSafeHwnd();
    if (!m_pJob->Start([hwnd] { PostMessage(hwnd, g_nJobEventMsg, 0, 0); })) {
        m_pJob.reset();
        EnableInputs(TRUE);
        throw std::runtime_error("No thread could be started for the work.");
    }
    SetTimer(IDT_PROGRESS, kProgressMs);
}

LRESULT CDORVALEXDlg::OnJobEvent(WPARAM, LPARAM) {
    ShowHistoryProblems();
    if (!m_pJob) {
        return 0;
    }
    CWindowJob* job = m_pJob.get();
    for (const JobEvent& event : job->TakeEvents()) {
        switch (event.kind) {
            case JobEvent::Kind::status:
                m_strStatus = event.text;
                if (m_jobKind != JobKind::watch) {
                    // As the run always showed it: the rule's list in its field.
                    m_strExtensions = event.caption;
                    UpdateData(FALSE);
                }
                ShowProgress();
                break;
            case JobEvent::Kind::box:
                Later([this, job, event] {
                    MessageBox(event.text, event.caption, event.style);
                    if (m_pJob.get() == job) {
                        job->BoxClosed();
                    }
                });
                break;
            case JobEvent::Kind::ended:
                FinishJob();
                return 0;
        }
    }
    return 0;
}

void CDORVALEXDlg::ShowProgress() {
    if (!m_pJob) {
        return;
    }
    const std::size_t nDone = m_pJob->m_nDone;
    const std::size_t nFound = std::max(m_pJob->m_nFound.load(), nDone);
    CString text = m_strStatus;
    if (m_jobKind == JobKind::undo) {
        text = "Undoing: putting the files back";
    } else if (text.IsEmpty()) {
        text = "Sorting " +
               (m_jobKind == JobKind::watch ? CString("the watched folder") : m_strSourceFolder);
    }
    if (nFound > 0) {
        CString count;
        count.Format(": %d of %d files", static_cast<int>(nDone), static_cast<int>(nFound));
        text += count;
    }
    // A large file takes long: how much of it is there already.
    const std::uint64_t copied = CopiedBytes() - m_ullCopiedBefore;
    if (copied >= kLargeBytes) {
        text += " (" + SizeText(copied) + " copied)";
    }
    if (m_pJob->StopAsked()) {
        text += " (stopping after the file in hand)";
    }
    ShowStatus(text);
}

void CDORVALEXDlg::ShowStatus(const CString& text) {
    SetDlgItemText(IDC_STATUS, text);
}

void CDORVALEXDlg::FinishJob() {
    const std::unique_ptr<CWindowJob> job = std::move(m_pJob);
    job->Join();
    KillTimer(IDT_PROGRESS);
    ShowHistoryProblems();
    if (m_jobKind == JobKind::undo) {
        FinishUndo(static_cast<CWindowUndo&>(*job));
    } else {
        FinishRun(static_cast<CWindowRun&>(*job));
    }
    StartNextJob();
}

void CDORVALEXDlg::FinishRun(CWindowRun& run) {
    const SortRunResult result = run.m_result;
    m_runResult = result;
    if (result.nTransferred > 0) {
        // The run that changed files last is what Ctrl+Z offers; one that could not be
        // recorded must not let it offer an older one in its place.
        m_bLastRunUnrecorded = m_recorder.RunId() == 0 && m_recorder.GetSettings().bOn;
        if (m_jobKind != JobKind::watch && m_recorder.RunId() != 0) {
            m_nLastRun = m_recorder.RunId();
        }
    }
    if (m_jobKind == JobKind::watch) {
        WatchRunEnded(m_nJobWatch, run);
        return;
    }
    m_strSourceFolder = run.m_strSourceFolder;
    m_strExtensions.Empty();
    m_strStatus = ModeUnkeptText(result);
    if (result.bStopped) {
        m_strStatus = "Stopped: " + CountOf(run.m_nDone, "%d file done", "%d files done") + ", " +
                      CountOf(result.nUnreached, "%d not reached", "%d not reached");
    }
    UpdateData(FALSE);
    EnableInputs(TRUE);
    if (m_jobKind == JobKind::batch) {
        if (result.bStopped && !m_bCloseRequested) {
            ReportFailureOnStderr(m_strStatus);  // a batch run cut short is no success
        }
        Later([this, result] {
            if (!m_bCloseRequested) {
                CDialog::EndDialog(result.bStopped ? IDCANCEL : IDOK);
            }
        });
    } else if (!m_bAutoMode && !result.bStopped) {
        Later([this] { MessageBox("Done!", "Information", MB_ICONINFORMATION); });
    }
}

void CDORVALEXDlg::StartNextJob() {
    if (m_pJob) {
        return;
    }
    if (Ending()) {
        if (m_bCloseRequested && !IsEnded()) {
            Later([this] { CDialog::EndDialog(m_nCloseResult); });
        }
        return;
    }
    if (!m_pendingUndo.empty()) {
        std::vector<std::int64_t> runs;
        runs.swap(m_pendingUndo);
        UndoRuns(std::move(runs), m_nPendingUndoWatch);
        if (m_pJob) {
            return;
        }
    }
    if (m_bExecutePending) {
        m_bExecutePending = false;
        OnBnClickedExecute();
        if (m_pJob) {
            return;
        }
    }
    if (!m_pendingWatchRuns.empty() && !HasTimer(IDT_WATCH_RUN)) {
        SetTimer(IDT_WATCH_RUN, 100 + static_cast<UINT>(m_returningFiles.Pause()));
    }
}

void CDORVALEXDlg::EnableInputs(BOOL bEnable) {
    QWidget* focus = QApplication::focusWidget();
    for (const int id : kRunInputs) {
        EnableDlgItem(id, bEnable);
    }
    // The button that started the run has the focus back afterwards, as with a run that
    // took the window's thread.
    if (!bEnable) {
        m_pFocusBeforeJob = focus;
    } else if (m_pFocusBeforeJob != nullptr && GetWidget() != nullptr &&
               GetWidget()->isAncestorOf(m_pFocusBeforeJob)) {
        m_pFocusBeforeJob->setFocus();
        m_pFocusBeforeJob = nullptr;
    }
}

void CDORVALEXDlg::OnCancel() {
    CloseWhenIdle(IDCANCEL);
}

void CDORVALEXDlg::OnEscapeKey() {
    if (m_pJob) {
        m_bExecutePending = false;
        m_pJob->Stop();
        ShowProgress();
        return;
    }
    CDialog::OnEscapeKey();
}

void CDORVALEXDlg::CloseWhenIdle(int nResult) {
    // A folder browser open meanwhile closes with the window; the program ends as a quit does.
    CloseOpenPrompts(false);
    m_bCloseRequested = true;
    m_nCloseResult = nResult;
    m_bExecutePending = false;
    m_pendingWatchRuns.clear();
    m_pendingUndo.clear();
    if (m_pJob) {
        m_pJob->Stop();  // the end follows the job's, after its boxes (StartNextJob)
        ShowProgress();
        return;
    }
    Later([this] { CDialog::EndDialog(m_nCloseResult); });
}

void CDORVALEXDlg::OnStopSignal(int nSignal) {
    m_nStopSignal = nSignal;
    // Nobody may be there to answer a box: what it says goes to stderr.
    CloseOpenPrompts(true);
    StopFolderWatches();
    CloseWhenIdle(IDCANCEL);
}

void CDORVALEXDlg::OnSessionEnding() {
    if (m_pJob) {
        m_pJob->Stop();
        m_pJob->Join();  // the file in hand finished, its batch flushed and settled
    }
    SaveRulesIfChanged();
}

void CDORVALEXDlg::OnHistoryProblem(const std::string& problem) {
    {
        const std::lock_guard<std::mutex> lock(m_problemMutex);
        m_historyProblems.push_back(problem);
    }
    PostMessage(GetSafeHwnd(), g_nJobEventMsg, 0, 0);
}

void CDORVALEXDlg::ShowHistoryProblems() {
    std::vector<std::string> problems;
    {
        const std::lock_guard<std::mutex> lock(m_problemMutex);
        problems.swap(m_historyProblems);
    }
    const bool bBatch = m_pArguments != nullptr && m_pArguments->GetSize() > 0;
    for (const std::string& problem : problems) {
        const CString text = "The history cannot be written: " + CString(problem) +
                             "\n\nSorting goes on; this run is not recorded and cannot be undone.";
        if (m_bAutoMode || bBatch) {
            std::fprintf(stderr, "dorvalex: %s\n", text.c_str());
        } else {
            Later([this, text] { CDialog::MessageBox(text, "History", MB_ICONERROR); });
        }
    }
}
