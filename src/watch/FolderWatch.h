// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "kit/base/Types.h"
#include "kit/text/CString.h"
#include "kit/threads/WindowMessages.h"

// The folder-change message "TQ_SET_NOTIFY_FOLDER_CHANGE", registered before any thread exists.
extern const UINT g_nFolderChangeMsg;
// What a watch tells besides changes ("TQ_WATCH_STATE"): wParam is a
// ChangeNotification::Report kind with its error (an errno value) above the low byte, lParam
// its value. See WatchStateText.
extern const UINT g_nWatchStateMsg;

// Where a watch thread's messages go: the window's message queue, or the tool's loop. Called
// on the watch thread; false when the message could not be delivered.
using WatchSink = std::function<bool(UINT msg, WPARAM wParam, LPARAM lParam)>;

// What a watch thread is started with. The thread owns the block and releases it.
struct WatchFolderParams {
    CString strFolder;
    int stopEventFd = -1;  // the stop event's descriptor, to wait on (CEvent::Handle)
    WatchSink notify;      // where the folder-change and state messages go
    BOOL bWatchSubtree = TRUE;
    // Told whether the folder is watched, once the watch is in place or has failed, so that
    // changes made right after "Watchfolder" are not missed.
    std::shared_ptr<std::promise<bool>> pReady;
    // Set while a notification of this thread waits to be handled; the receiver clears it when
    // it takes the notification. A change seen meanwhile needs no message of its own: the run
    // that the waiting one starts comes after it. This keeps a burst of files from queueing
    // thousands of runs.
    std::shared_ptr<std::atomic<bool>> pQueued;
};

// Waits for files to be created, deleted or renamed in the folder tree and posts one
// folder-change message per wake-up, until the stop event is signalled. The folder going away
// and coming back, folders that cannot be watched (and are polled) and a polled network folder
// are posted as state messages. Returns 1 when the path names no folder, 0 when the wait
// ended.
unsigned WatchFolderThreadProc(void* pParam);

// A line for a person about a state message of the watch on `strFolder`.
CString WatchStateText(WPARAM wParam, LPARAM lParam, const CString& strFolder);
