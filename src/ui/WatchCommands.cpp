#include <QThread>
#include <chrono>
#include <future>

#include "ui/DORVALEXDlg.h"
#include "watch/FolderWatch.h"

void CDORVALEXDlg::OnBnClickedWatch() {
    StartFolderWatch();
    ShowWindow(SW_MINIMIZE);
}

void CDORVALEXDlg::StartFolderWatch() {
    m_evStopWatch.ResetEvent();
    auto pReady = std::make_shared<std::promise<bool>>();
    std::future<bool> ready = pReady->get_future();
    auto* pParams = new WatchFolderParams{m_strSourceFolder,
                                          m_evStopWatch.Handle(),
                                          GetSafeHwnd(),
                                          TRUE,
                                          pReady,
                                          std::make_shared<std::atomic<bool>>(false)};
    const std::shared_ptr<std::atomic<bool>> pQueued = pParams->pQueued;
    CWinThread* pThread = AfxBeginThread(&WatchFolderThreadProc, pParams, true);
    if (pThread == nullptr) {
        delete pParams;  // the thread never ran, so the block is still ours
        return;
    }
    // The watch is in place before the button returns, so that changes made right after it
    // are seen; the dialog does not wait past a few seconds for a very large tree.
    ready.wait_for(std::chrono::seconds(5));
    pThread->m_bAutoDelete = false;
    m_watchThreads.emplace_back(pThread);
    m_watchQueued.push_back(pQueued);
    m_pWatchThread = pThread;
}

LRESULT CDORVALEXDlg::OnSetNotifyFolderChange(WPARAM, LPARAM) {
    for (const auto& pQueued : m_watchQueued) {
        *pQueued = false;  // taken: the threads may notify again
    }
    // Never a run inside a run: a change that comes while a run waits in one of its boxes is
    // kept, and one run follows once that run has ended.
    if (m_bRunInProgress) {
        m_bNotificationPending = TRUE;
        return 0;
    }
    m_bAutoMode = TRUE;
    m_strStatus = "Folder changed!";
    UpdateData(FALSE);
    QThread::msleep(100);
    OnBnClickedExecute();
    return 0;
}

void CDORVALEXDlg::StopFolderWatches() {
    if (m_watchThreads.empty()) {
        return;
    }
    // One signal per thread: each waiter consumes one, so every thread that still waits ends.
    m_evStopWatch.SetEvent(static_cast<unsigned>(m_watchThreads.size()));
    for (const auto& thread : m_watchThreads) {
        thread->Join();
    }
    m_watchThreads.clear();
    m_watchQueued.clear();
    m_pWatchThread = nullptr;
    m_evStopWatch.ResetEvent();
}
