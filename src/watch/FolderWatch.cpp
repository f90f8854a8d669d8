#include "watch/FolderWatch.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "kit/ChangeNotification.h"

const UINT g_nFolderChangeMsg = RegisterWindowMessage("TQ_SET_NOTIFY_FOLDER_CHANGE");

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
    const HWND hNotifyWnd = params->hNotifyWnd;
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
        pollfd fds[2] = {{change.Handle(), POLLIN, 0}, {hStopEvent, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return 0;
        }
        if (fds[0].revents & POLLIN) {
            bool changed = false;
            if (!change.Drain(changed)) {
                return 0;  // cannot be re-armed: end rather than spin
            }
            if (changed && !(pQueued && pQueued->exchange(true)) &&
                !PostMessage(hNotifyWnd, g_nFolderChangeMsg, 0, 0) && pQueued) {
                *pQueued = false;
            }
            continue;  // a change wins over a stop signalled at the same time
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return 0;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return 0;
        }
        if ((fds[1].revents & POLLIN) && ConsumeStop(hStopEvent)) {
            return 0;
        }
    }
}
