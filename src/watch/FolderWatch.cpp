// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/FolderWatch.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kit/notify/ChangeNotification.h"

const UINT g_nFolderChangeMsg = RegisterWindowMessage("TQ_SET_NOTIFY_FOLDER_CHANGE");
const UINT g_nWatchStateMsg = RegisterWindowMessage("TQ_WATCH_STATE");

namespace {

// Consumes one signal of the stop event; false when another waiter took it first.
bool ConsumeStop(int stopEventFd) {
    std::uint64_t value = 0;
    return ::read(stopEventFd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// A report's kind, with its cause (an errno value) above the low byte.
WPARAM WatchStateParam(const ChangeNotification::Report& report) {
    return static_cast<WPARAM>(report.kind) | (static_cast<WPARAM>(report.error) << 8);
}

// How long to wait for events before the next look, `pollDue` set if none is due yet.
int WaitBeforePoll(std::chrono::steady_clock::time_point& pollDue, int interval) {
    const auto now = std::chrono::steady_clock::now();
    pollDue = std::min(pollDue, now + std::chrono::milliseconds(interval));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pollDue - now);
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// What woke the watch besides a stop: its folders' events, a mount or unmount, a poll that is
// due. `changed`: the files may have changed. False: the watch cannot go on.
bool TakeWhatWoke(ChangeNotification& change, const pollfd (&fds)[3], int interval,
                  std::chrono::steady_clock::time_point& pollDue, bool& changed) {
    if (fds[0].revents & POLLIN) {
        if (!change.Drain(changed)) {
            return false;  // cannot be re-armed: end rather than spin
        }
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        return false;
    }
    // The mount table says POLLPRI (with POLLERR) after any mount or unmount.
    if (fds[2].revents & (POLLPRI | POLLERR)) {
        bool remounted = false;
        change.MountsChanged(remounted);
        changed = changed || remounted;
    }
    if (interval >= 0 && std::chrono::steady_clock::now() >= pollDue) {
        bool polledChange = false;
        change.Poll(polledChange);
        changed = changed || polledChange;
        pollDue = std::chrono::steady_clock::time_point::max();
    }
    return true;
}

}  // namespace

unsigned WatchFolderThreadProc(void* pParam) {
    const std::unique_ptr<WatchFolderParams> params(static_cast<WatchFolderParams*>(pParam));
    const std::string strFolder = params->strFolder.str();
    const int stopEventFd = params->stopEventFd;
    const WatchSink notify = params->notify;
    const bool bWatchSubtree = params->bWatchSubtree != FALSE;
    const std::shared_ptr<std::promise<bool>> pReady = params->pReady;
    const std::shared_ptr<std::atomic<bool>> pQueued = params->pQueued;

    ChangeNotification change;
    change.SetStopHandle(stopEventFd);
    const bool bWatching = change.Open(strFolder, bWatchSubtree);
    if (pReady) {
        pReady->set_value(bWatching);
    }
    if (!bWatching) {
        return 1;
    }
    // Folders that raise no event are looked at on a schedule that events do not push back.
    auto pollDue = std::chrono::steady_clock::time_point::max();
    for (;;) {
        for (const ChangeNotification::Report& report : change.TakeReports()) {
            notify(g_nWatchStateMsg, WatchStateParam(report), static_cast<LPARAM>(report.Number()));
        }
        const int interval = change.PollInterval();
        const int timeout = interval < 0 ? -1 : WaitBeforePoll(pollDue, interval);
        pollfd fds[3] = {{change.Handle(), POLLIN, 0},
                         {stopEventFd, POLLIN, 0},
                         {change.MountHandle(), POLLPRI, 0}};
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return 0;
        }
        // The stop first: in a storm of new files the events never run out.
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return 0;
        }
        if ((fds[1].revents & POLLIN) && ConsumeStop(stopEventFd)) {
            return 0;
        }
        bool changed = false;
        if (!TakeWhatWoke(change, fds, interval, pollDue, changed)) {
            return 0;
        }
        if (changed && !(pQueued && pQueued->exchange(true)) && !notify(g_nFolderChangeMsg, 0, 0) &&
            pQueued) {
            *pQueued = false;
        }
    }
}

namespace {

// Why folders are not watched, and what to do about it.
CString UnwatchedCause(int error) {
    if (error == ENOSPC) {
        return "the system's limit of inotify watches is reached (ENOSPC; raise it with: sysctl "
               "fs.inotify.max_user_watches=524288)";
    }
    if (error == EMFILE) {
        return "the system's limit of inotify instances is reached (EMFILE; raise it with: "
               "sysctl fs.inotify.max_user_instances=1024)";
    }
    return CString(std::strerror(error));
}

}  // namespace

CString WatchStateText(WPARAM wParam, LPARAM lParam, const CString& strFolder) {
    CString text;
    const int error = static_cast<int>(wParam >> 8);
    switch (static_cast<int>(wParam & 0xFF)) {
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
            text.Format("%d %s below %s %s not watched: %s; looked at every %d s until %s",
                        static_cast<int>(lParam), CString(lParam == 1 ? "folder" : "folders"),
                        strFolder, CString(lParam == 1 ? "is" : "are"), UnwatchedCause(error),
                        ChangeNotification::kUnwatchedPollMs / 1000,
                        CString(lParam == 1 ? "it is" : "they are"));
            break;
        case ChangeNotification::Report::rootUnwatched:
            text.Format("%s cannot be watched: %s; looked at every %d s until it can", strFolder,
                        UnwatchedCause(error), ChangeNotification::kUnwatchedPollMs / 1000);
            break;
        case ChangeNotification::Report::allWatched:
            text.Format("every folder of %s is watched again", strFolder);
            break;
        case ChangeNotification::Report::remounted:
            text.Format(
                "a file system was mounted or unmounted at %s or a folder above it; watching "
                "what is there now",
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
