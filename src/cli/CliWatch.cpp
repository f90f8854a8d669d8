#include "cli/CliWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "kit/Event.h"
#include "kit/FileDescriptor.h"
#include "kit/Thread.h"
#include "watch/FolderWatch.h"

namespace {

// True when SIGINT or SIGTERM is pending on `signals` (consumed), waiting up to `ms`.
bool SignalArrived(int signals, int ms) {
    pollfd fd{signals, POLLIN, 0};
    if (::poll(&fd, 1, ms) <= 0) {
        return false;
    }
    signalfd_siginfo info{};
    return ::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace

int WatchAndSort(CliSortRun& run, const CliOptions& options, Progress& progress) {
    // Signals arrive as readable data, on this thread only: blocked here before any thread
    // starts, so the watch thread inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    FileDescriptor signals(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    FileDescriptor notifications(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals || !notifications) {
        progress.Error("cannot set up the watch");
        return 2;
    }
    const HWND hwnd = CreateWindowHandle([fd = notifications.get()](UINT, WPARAM, LPARAM) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });

    std::atomic<bool> stop{false};
    run.m_pStop = &stop;
    CEvent stopWatch;
    auto pReady = std::make_shared<std::promise<bool>>();
    auto pQueued = std::make_shared<std::atomic<bool>>(false);
    auto* pParams =
        new WatchFolderParams{options.strFolder, stopWatch.Handle(), hwnd, TRUE, pReady, pQueued};
    std::unique_ptr<CWinThread> thread(AfxBeginThread(&WatchFolderThreadProc, pParams, true));
    if (!thread) {
        delete pParams;
    }
    if (!thread || !pReady->get_future().get()) {
        ReleaseWindowHandle(hwnd);
        progress.Error("cannot watch " + options.strFolder);
        return 2;
    }

    int status = 0;
    while (!stop) {
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {notifications.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if (SignalArrived(signals.get(), 0)) {
            break;
        }
        std::uint64_t count = 0;
        if (::read(notifications.get(), &count, sizeof count) !=
            static_cast<ssize_t>(sizeof count)) {
            continue;
        }
        *pQueued = false;  // taken: the thread may notify again
        for (std::uint64_t i = 0; i < count && !stop; ++i) {
            if (SignalArrived(signals.get(), 100)) {  // the pause before each run
                stop = true;
                break;
            }
            // A signal during the run is seen between two files.
            FileDescriptor done(::eventfd(0, EFD_CLOEXEC));
            std::thread signalWatch([&] {
                pollfd w[2] = {{signals.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
                ::poll(w, 2, -1);
                if (w[0].revents & POLLIN) {
                    stop = true;
                }
            });
            const int result = run.Run();
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(done.get(), &one, sizeof one);
            signalWatch.join();
            if (result == 2) {
                status = 2;
                stop = true;
            }
        }
    }
    stopWatch.SetEvent();
    thread->Join();
    ReleaseWindowHandle(hwnd);
    return status;
}
