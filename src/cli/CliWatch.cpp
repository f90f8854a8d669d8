// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/Causes.h"
#include "cli/NameQuoting.h"
#include "kit/files/FileDescriptor.h"
#include "kit/notify/ChangeNotification.h"
#include "kit/threads/Event.h"
#include "watch/FolderWatch.h"
#include "watch/FolderWatchOwner.h"
#include "watch/ReturningFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

// True when SIGINT or SIGTERM is pending on `signals` (consumed), waiting up to `ms`.
bool SignalArrived(int signals, int ms) {
    pollfd fd{signals, POLLIN, 0};
    if (::poll(&fd, 1, ms) <= 0) {
        return false;
    }
    signalfd_siginfo info{};
    return ::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

// The messages the watch threads post, queued for the main loop, which an eventfd wakes.
struct Inbox {
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::mutex mutex;
    std::deque<Message> messages;
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void Post(UINT msg, WPARAM wParam, LPARAM lParam) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back({msg, wParam, lParam});
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
    }
    std::deque<Message> Take() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake.get(), &count, sizeof count);
        std::lock_guard<std::mutex> lock(mutex);
        std::deque<Message> taken;
        taken.swap(messages);
        return taken;
    }
};

// One run, with a signal arriving meanwhile seen between two files.
int RunStoppable(CliSortRun& run, int signals, std::atomic<bool>& stop) {
    FileDescriptor done(::eventfd(0, EFD_CLOEXEC));
    std::thread signalWatch([&] {
        pollfd w[2] = {{signals, POLLIN, 0}, {done.get(), POLLIN, 0}};
        ::poll(w, 2, -1);
        if (w[0].revents & POLLIN) {
            stop = true;
        }
    });
    const int result = run.Sort();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(done.get(), &one, sizeof one);
    signalWatch.join();
    return result;
}

}  // namespace

int WatchAndSort(CliSortRun& run, const CliOptions& options, Progress& progress) {
    // Signals arrive as readable data, on this thread only: blocked here before any thread
    // starts, so the watch thread inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    FileDescriptor signals(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    Inbox inbox;
    if (!signals || !inbox.wake) {
        progress.Error("cannot set up the watch: " + std::string(std::strerror(errno)));
        return 2;
    }
    const auto post = [&inbox](UINT msg, WPARAM wParam, LPARAM lParam) {
        inbox.Post(msg, wParam, lParam);
        return true;
    };

    std::atomic<bool> stop{false};
    run.m_pStop = &stop;
    CReturningFiles returning;
    run.m_pReturningFiles = &returning;
    CEvent stopWatch;
    std::optional<CFolderWatchOwner> watches(std::in_place, stopWatch);
    bool watching = false;
    if (watches->Start(options.strFolder, post, &watching) == nullptr || !watching) {
        watches.reset();
        // Only a path that names no folder is refused: what cannot be watched is polled.
        struct stat st {};
        const int cause = ::stat(options.strFolder.c_str(), &st) != 0 ? errno : ENOTDIR;
        progress.Error("cannot watch " + QuoteName(options.strFolder) + ": " + CauseText(cause));
        return 2;
    }

    int status = 0;
    // What is there already is sorted at once; then every change is.
    std::optional<Clock::time_point> runDue = Clock::now();
    while (!stop && progress.WriteError() == 0) {
        int timeout = -1;
        if (runDue) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*runDue - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {inbox.wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            break;
        }
        if (SignalArrived(signals.get(), 0)) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            for (const Inbox::Message& m : inbox.Take()) {
                if (m.msg == g_nFolderChangeMsg) {
                    watches->NotificationTaken();  // the threads may notify again
                    if (!runDue) {
                        runDue = Clock::now() + std::chrono::milliseconds(100 + returning.Pause());
                    }
                } else if (m.msg == g_nWatchStateMsg) {
                    CString text = WatchStateText(m.wParam, m.lParam, options.strFolder);
                    if (m.wParam == ChangeNotification::Report::started) {
                        text += ", rules from " + CString(QuoteName(run.RulesFile()));
                    }
                    progress.Note(text.str());
                }
            }
        }
        if (runDue && Clock::now() >= *runDue) {
            runDue.reset();
            if (RunStoppable(run, signals.get(), stop) == 2) {
                status = 2;
                break;
            }
            CString warning;
            returning.EndRun(warning);
            if (!warning.IsEmpty()) {
                progress.Error(warning.str());
            }
        }
    }
    watches.reset();  // stops and joins the threads before the inbox goes
    return status == 0 && progress.WriteError() != 0 ? 3 : status;
}
