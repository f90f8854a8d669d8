// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "kit/text/CString.h"
#include "kit/threads/Event.h"
#include "kit/threads/Thread.h"
#include "kit/threads/WindowMessages.h"
#include "watch/FolderWatch.h"

// The watch threads of one receiver (the dialog, or the command-line tool's loop): starts them,
// lets them notify again once a notification was taken, and stops and joins them all.
class CFolderWatchOwner {
public:
    // The threads wait on `evStop`, which outlives this object.
    explicit CFolderWatchOwner(CEvent& evStop) : m_evStop(evStop) {}
    ~CFolderWatchOwner() { StopAll(); }
    CFolderWatchOwner(const CFolderWatchOwner&) = delete;
    CFolderWatchOwner& operator=(const CFolderWatchOwner&) = delete;

    // Starts one more watch thread on `strFolder`, telling `notify`, and waits (a few seconds
    // at most, for a very large tree) until its watch is in place, so that changes made right
    // after are seen. Returns the thread, or null when none could be started; `pbWatching`
    // tells whether the folder is watched.
    CWinThread* Start(const CString& strFolder, WatchSink notify, bool* pbWatching = nullptr);
    // A folder-change message was taken: every thread may post again.
    void NotificationTaken();
    // Tells every thread to stop and waits for them.
    void StopAll();
    bool Empty() const { return m_threads.empty(); }

private:
    CEvent& m_evStop;
    std::vector<std::unique_ptr<CWinThread>> m_threads;
    std::vector<std::shared_ptr<std::atomic<bool>>> m_queued;
};
