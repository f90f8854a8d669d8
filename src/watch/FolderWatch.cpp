// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/FolderWatch.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "kit/ChangeNotification.h"

const UINT g_nFolderChangeMsg = RegisterWindowMessage("TQ_SET_NOTIFY_FOLDER_CHANGE");
const UINT g_nWatchStateMsg = RegisterWindowMessage("TQ_WATCH_STATE");

namespace {

// Consumes one signal of the stop event; false when another waiter took it first.
bool ConsumeStop(int hStopEvent) {
    std::uint64_t value = 0;
    return ::read(hStopEvent, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace

unsigned WatchFolderThreadProc(void* pParam) {
    const std::unique_ptr<WatchFolderParams> params(static_cast<WatchFolderParams*>(pParam));
    const std::string strFolder = params->strFolder.str();
    const int hStopEvent = params->hStopEvent;
    const WatchSink notify = params->notify;
    const bool bWatchSubtree = params->bWatchSubtree != FALSE;
    const std::shared_ptr<std::promise<bool>> pReady = params->pReady;
    const std::shared_ptr<std::atomic<bool>> pQueued = params->pQueued;

    ChangeNotification change;
    const bool bWatching = change.Open(strFolder, bWatchSubtree);
    if (pReady) {
        pReady->set_value(bWatching);
    }
    if (!bWatching) {
        return 1;
    }
    for (;;) {
        for (const ChangeNotification::Report& report : change.TakeReports()) {
            notify(g_nWatchStateMsg, static_cast<WPARAM>(report.kind),
                   static_cast<LPARAM>(report.value));
        }
        pollfd fds[2] = {{change.Handle(), POLLIN, 0}, {hStopEvent, POLLIN, 0}};
        const int ready = ::poll(fds, 2, change.PollInterval());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return 0;
        }
        bool changed = false;
        if (ready == 0) {
            change.Poll(changed);  // a network folder's periodic look
        } else if (fds[0].revents & POLLIN) {
            if (!change.Drain(changed)) {
                return 0;  // cannot be re-armed: end rather than spin
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return 0;
        } else if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return 0;
        } else if ((fds[1].revents & POLLIN) && ConsumeStop(hStopEvent)) {
            return 0;
        }
        // A change wins over a stop signalled at the same time: the stop is seen next time.
        if (changed && !(pQueued && pQueued->exchange(true)) && !notify(g_nFolderChangeMsg, 0, 0) &&
            pQueued) {
            *pQueued = false;
        }
    }
}

CString WatchStateText(WPARAM wParam, LPARAM lParam, const CString& strFolder) {
    CString text;
    switch (static_cast<int>(wParam)) {
        case ChangeNotification::Report::started:
            text.Format(lParam == 1 ? "Watching %s (%d folder)" : "Watching %s (%d folders)",
                        strFolder, static_cast<int>(lParam));
            break;
        case ChangeNotification::Report::gone:
            text.Format("%s was renamed or deleted; waiting for it to come back", strFolder);
            break;
        case ChangeNotification::Report::back:
            text.Format("%s is back; watching it again", strFolder);
            break;
        case ChangeNotification::Report::watchLimit:
            text.Format(
                "%d %s below %s not watched: the system's limit of watches is reached "
                "(raise it with: sysctl fs.inotify.max_user_watches=524288)",
                static_cast<int>(lParam), CString(lParam == 1 ? "folder is" : "folders are"),
                strFolder);
            break;
        case ChangeNotification::Report::polled:
            text.Format(
                "%s is on a network file system: looked at every %d s for files that other "
                "machines put there",
                strFolder, static_cast<int>(lParam));
            break;
        default:
            break;
    }
    return text;
}
