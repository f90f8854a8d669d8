// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/notify/ChangeNotification.h"
#include "res/resource.h"
#include "ui/DORVALEXDlg.h"
#include "watch/FolderWatch.h"

void CDORVALEXDlg::OnBnClickedWatch() {
    StartFolderWatch();
    ShowWindow(SW_MINIMIZE);
}

void CDORVALEXDlg::StartFolderWatch() {
    m_evStopWatch.ResetEvent();
    const HWND hwnd = GetSafeHwnd();
    const auto post = [hwnd](UINT msg, WPARAM w, LPARAM l) { return PostMessage(hwnd, msg, w, l); };
    if (CWinThread* pThread = m_watches.Start(m_strSourceFolder, post)) {
        m_pWatchThread = pThread;
        m_strWatchedFolder = m_strSourceFolder;
    }
}

LRESULT CDORVALEXDlg::OnSetNotifyFolderChange(WPARAM, LPARAM) {
    m_watches.NotificationTaken();  // the threads may notify again
    // Never a run inside a run: a change that comes while a run waits in one of its boxes is
    // kept, and one run follows once that run has ended.
    if (m_bRunInProgress) {
        m_bNotificationPending = TRUE;
        return 0;
    }
    m_bAutoMode = TRUE;
    // While files keep coming back, the status says why the sort waits.
    m_strStatus = m_returningFiles.Pause() > 0 ? m_strReturningWarning : CString("Folder changed!");
    UpdateData(FALSE);
    // The pause before the run is a timer, not a sleep of this thread: changes that come
    // meanwhile are covered by the same run.
    if (!HasTimer(IDT_WATCH_RUN)) {
        SetTimer(IDT_WATCH_RUN, 100 + static_cast<UINT>(m_returningFiles.Pause()));
    }
    return 0;
}

void CDORVALEXDlg::RunAfterFolderChange() {
    KillTimer(IDT_WATCH_RUN);
    OnBnClickedExecute();
    CString strWarning;
    m_returningFiles.EndRun(strWarning);
    if (!strWarning.IsEmpty()) {
        m_strReturningWarning = strWarning;  // still why the sort waits after a quiet run
    }
}

LRESULT CDORVALEXDlg::OnWatchStateChange(WPARAM wParam, LPARAM lParam) {
    if (wParam == ChangeNotification::Report::started) {
        return 0;  // the window says nothing when its watch begins
    }
    const CString strText = WatchStateText(wParam, lParam, m_strWatchedFolder);
    if (!strText.IsEmpty() && !m_bRunInProgress) {
        m_strStatus = strText;
        UpdateData(FALSE);
    }
    return 0;
}

void CDORVALEXDlg::OnFileDone(const FileRecord& record) {
    CSortRunDialog::OnFileDone(record);
    if (m_bAutoMode && record.outcome == FileOutcome::moved) {
        m_returningFiles.Moved(record.target.str());
    }
}

void CDORVALEXDlg::StopFolderWatches() {
    m_watches.StopAll();
    m_pWatchThread = nullptr;
}
