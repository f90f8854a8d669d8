// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

// A worker thread running one procedure with one parameter block.
class CWinThread {
public:
    using Procedure = unsigned (*)(void* pParam);

    CWinThread(Procedure procedure, void* pParam, bool idlePriority);
    ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Waits for the thread to end.
    void Join();
    // Puts a thread started at idle priority back to the normal one, where the system allows
    // it (root, or a nice limit that permits it): an idle thread gets almost no time while
    // other programs keep every core busy, and one that is to stop should do so at once.
    void LeaveIdlePriority();
    bool HasEnded() const { return m_bEnded.load(); }
    unsigned ExitCode() const { return m_nExitCode.load(); }

private:
    std::atomic<bool> m_bEnded{false};
    std::atomic<unsigned> m_nExitCode{0};
    std::atomic<int> m_tid{0};  // the thread's id, once it runs
    std::thread m_thread;       // last: it starts running in the constructor
};

// Starts `procedure` on a new thread, at idle priority when asked. Returns null, and leaves
// nothing running, when no thread can be started.
CWinThread* AfxBeginThread(CWinThread::Procedure procedure, void* pParam, bool idlePriority);

// How many cores this thread may run on (its affinity), at least 1.
std::size_t UsableCores();
