// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowJob.h"

#include <exception>

// Runs a job's Work on a thread of its own and carries its events to the window. Post appends them
// under m_mutex, and TakeEvents hands the whole list to the window's thread. A box holds the job
// until BoxClosed or Stop releases it.
const UINT g_nJobEventMsg = RegisterWindowMessage("TQ_JOB_EVENT");

CWindowJob::~CWindowJob() {
    Stop();
    Join();
}

bool CWindowJob::Start(std::function<void()> wake) {
    m_wake = std::move(wake);
    m_pThread.reset(AfxBeginThread(&CWindowJob::ThreadProc, this, false));
    return m_pThread != nullptr;
}

void CWindowJob::Stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex although it is atomic: otherwise the notify could fall between a
        // waiter's test and its sleep and be lost.
        m_bStop = true;
    }
    m_boxClosed.notify_all();
}

void CWindowJob::Join() {
    if (m_pThread) {
        m_pThread->Join();
    }
}

unsigned CWindowJob::ThreadProc(void* pParam) {
    auto* job = static_cast<CWindowJob*>(pParam);
    // What the kit throws would end a handler and be shown; here it ends the job the same way.
    try {
        job->Work();
    } catch (const std::bad_alloc&) {
        job->Post({JobEvent::Kind::box, "Out of memory.", CString(), 0});
    } catch (const std::exception& e) {
        job->Post({JobEvent::Kind::box, e.what(), CString(), 0});
    }
    job->Post({JobEvent::Kind::ended, CString(), CString(), 0});
    return 0;
}

void CWindowJob::Post(JobEvent event) {
    bool bFirst = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        bFirst = m_events.empty();
        m_events.push_back(std::move(event));
    }
    // Three events posted before a TakeEvents give one wake, so the window must handle the whole
    // list it takes.
    if (bFirst && m_wake) {
        m_wake();
    }
}

void CWindowJob::PostBoxAndWait(JobEvent event) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the box is posted; set afterwards, it could undo a BoxClosed that came
        // quickly and leave the job waiting.
        m_bBoxOpen = true;
    }
    Post(std::move(event));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_boxClosed.wait(lock, [this] { return !m_bBoxOpen || m_bStop; });
}

void CWindowJob::BoxClosed() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bBoxOpen = false;
    }
    m_boxClosed.notify_all();
}

std::vector<JobEvent> CWindowJob::TakeEvents() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<JobEvent> events;
    events.swap(m_events);
    return events;
}
