// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/FolderWatchOwner.h"

#include <chrono>
#include <future>

#include "watch/FolderWatch.h"

CWinThread* CFolderWatchOwner::Start(const CString& strFolder, WatchSink notify, bool* pbWatching) {
    auto pReady = std::make_shared<std::promise<bool>>();
    std::future<bool> ready = pReady->get_future();
    auto pQueued = std::make_shared<std::atomic<bool>>(false);
    auto* pParams = new WatchFolderParams{
        strFolder, m_evStop.Handle(), std::move(notify), TRUE, pReady, pQueued};
    CWinThread* pThread = AfxBeginThread(&WatchFolderThreadProc, pParams, true);
    if (pThread == nullptr) {
        delete pParams;  // the thread never ran, so the block is still ours
        return nullptr;
    }
    const bool watching =
        ready.wait_for(std::chrono::seconds(5)) != std::future_status::ready || ready.get();
    if (pbWatching != nullptr) {
        *pbWatching = watching;
    }
    m_threads.emplace_back(pThread);
    m_queued.push_back(pQueued);
    return pThread;
}

void CFolderWatchOwner::NotificationTaken() {
    for (const auto& pQueued : m_queued) {
        *pQueued = false;
    }
}

void CFolderWatchOwner::StopAll() {
    if (m_threads.empty()) {
        return;
    }
    // One signal per thread: each waiter consumes one, so every thread that still waits ends.
    m_evStop.SetEvent(static_cast<unsigned>(m_threads.size()));
    for (const auto& thread : m_threads) {
        thread->LeaveIdlePriority();  // a storm of new files may keep every core busy
    }
    for (const auto& thread : m_threads) {
        thread->Join();
    }
    m_threads.clear();
    m_queued.clear();
    m_evStop.ResetEvent();
}
