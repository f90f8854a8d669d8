// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace history {

// One thread that runs jobs one after another, in the order they were posted, so that the
// history is written while the run goes on with its files. Started at the first job.
class WriterThread {
public:
    WriterThread() = default;
    // Runs what is still queued, then ends the thread.
    ~WriterThread();
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Queues `job`; returns its number, for Await.
    std::uint64_t Post(std::function<void()> job);
    // Returns once job `ticket` and every job before it have run: what they wrote is then
    // visible to the caller.
    void Await(std::uint64_t ticket);
    // Post, then Await.
    void Run(std::function<void()> job) { Await(Post(std::move(job))); }

private:
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::condition_variable m_finished;
    std::deque<std::function<void()>> m_jobs;
    std::uint64_t m_nPosted = 0;
    std::uint64_t m_nFinished = 0;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace history
