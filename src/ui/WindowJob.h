// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/text/CString.h"
#include "kit/threads/Thread.h"
#include "kit/threads/WindowMessages.h"

// The message a job posts to its window when events wait ("TQ_JOB_EVENT").
extern const UINT g_nJobEventMsg;

// What a job tells the window while it works: in order, on the window's thread.
struct JobEvent {
    enum class Kind {
        status,  // the status line's text and the extension list the run is at
        box,     // a message box to show (a file left)
        ended,   // the job is over; nothing follows
    } kind = Kind::status;
    CString text;
    CString caption;  // a box's; the extension list for a status
    unsigned style = 0;
};

// Work that the window hands to a thread of its own (a sort run, an undo), so that the window
// keeps painting and answering while it goes on, as file managers run their copies: the window's
// thread takes the job's events in order, reads how far it is at any time, and may ask it to
// stop, which it does at a safe point (the file in hand finished, its batch flushed).
class CWindowJob {
public:
    virtual ~CWindowJob();
    CWindowJob() = default;
    CWindowJob(const CWindowJob&) = delete;
    CWindowJob& operator=(const CWindowJob&) = delete;

    // Starts the job's thread. `wake` is called on that thread when events wait and none were
    // waiting before; it must only post a message to the window. False when no thread could
    // be started (nothing happened).
    bool Start(std::function<void()> wake);
    // Asks the job to end early; a box it waits for no longer holds it.
    void Stop();
    bool StopAsked() const { return m_bStop; }
    // Waits for the job's thread.
    void Join();
    // The events since the last call, in order.
    std::vector<JobEvent> TakeEvents();
    // The window has shown the box the job waits for, and the person closed it.
    void BoxClosed();

    // How far the job is: files found (0: not known yet), files done, bytes copied.
    std::atomic<std::size_t> m_nFound{0};
    std::atomic<std::size_t> m_nDone{0};

protected:
    // The job's work, on its own thread; Post tells the window.
    virtual void Work() = 0;
    void Post(JobEvent event);
    // Posts a box and waits until it was closed (or the job was told to stop): the job goes on
    // as a person would have it, after reading what went wrong.
    void PostBoxAndWait(JobEvent event);
    const std::atomic<bool>& StopFlag() const { return m_bStop; }

private:
    static unsigned ThreadProc(void* pParam);

    std::atomic<bool> m_bStop{false};
    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::vector<JobEvent> m_events;  // under m_mutex
    std::condition_variable m_boxClosed;
    bool m_bBoxOpen = false;  // under m_mutex
    std::unique_ptr<CWinThread> m_pThread;
};
