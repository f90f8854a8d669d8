// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/WriterThread.h"

namespace history {

// Jobs are queued by Post and run by Loop on a thread started at the first Post. Loop counts them
// as they end; as they run in posting order, ticket 3 is done once m_nFinished reaches 3, which
// Await waits for. The destructor raises m_bStopping under the mutex and joins, and Loop returns
// only when the queue is empty.
WriterThread::~WriterThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_posted.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::uint64_t WriterThread::Post(std::function<void()> job) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Loop(); });
        }
        m_jobs.push_back(std::move(job));
        ticket = ++m_nPosted;
    }
    m_posted.notify_one();
    return ticket;
}

void WriterThread::Await(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [&] { return m_nFinished >= ticket; });
}

void WriterThread::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_posted.wait(lock, [&] { return m_bStopping || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return;  // stopping, and nothing left to write
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Unlocked while the job runs, so other threads can post meanwhile.
        lock.unlock();
        job();
        lock.lock();
        ++m_nFinished;
        m_finished.notify_all();
    }
}

}  // namespace history
