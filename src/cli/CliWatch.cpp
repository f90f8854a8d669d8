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
#include "kit/threads/StopSignals.h"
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
        while (::poll(w, 2, -1) < 0 && errno == EINTR) {
            // a lease break (SIGIO) handled on this thread
        }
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

// Milliseconds until `due` (none: no limit, -1), for poll.
int MillisecondsUntil(const std::optional<Clock::time_point>& due) {
    if (!due) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// The tool's watch: the folder's watch threads post to the inbox; a change makes a run due
// shortly after, and a signal ends the loop.
class WatchLoop {
public:
    WatchLoop(CliSortRun& run, const CliOptions& options, Progress& progress, int signals)
        : m_run(run), m_options(options), m_progress(progress), m_signals(signals) {
        m_run.m_pStop = &m_stop;
        m_run.m_pReturningFiles = &m_returning;
        m_run.m_pCopiedOriginals = &m_copied;
    }
    ~WatchLoop() { m_watches.reset(); }  // stops and joins the threads before the inbox goes

    bool CanStart() const { return static_cast<bool>(m_inbox.wake); }
    // Starts the watch threads; false (said why) when the path names no folder.
    bool Start();
    // Until a signal, a closed output or a run's bad input: the exit status.
    int Loop();

private:
    void TakeMessages();
    // The run that is due; false when its input is bad (status 2).
    bool RunNow();

    CliSortRun& m_run;
    const CliOptions& m_options;
    Progress& m_progress;
    int m_signals;
    Inbox m_inbox;
    std::atomic<bool> m_stop{false};
    CReturningFiles m_returning;
    CCopiedOriginals m_copied;  // used only where originals are kept
    CEvent m_stopWatch;
    std::optional<CFolderWatchOwner> m_watches;
    // What is there already is sorted at once; then every change is.
    std::optional<Clock::time_point> m_runDue = Clock::now();
};

bool WatchLoop::Start() {
    const auto post = [this](UINT msg, WPARAM wParam, LPARAM lParam) {
        m_inbox.Post(msg, wParam, lParam);
        return true;
    };
    m_watches.emplace(m_stopWatch);
    bool watching = false;
    if (m_watches->Start(m_options.strFolder, post, &watching) != nullptr && watching) {
        return true;
    }
    m_watches.reset();
    // Only a path that names no folder is refused: what cannot be watched is polled.
    struct stat st {};
    const int cause = ::stat(m_options.strFolder.c_str(), &st) != 0 ? errno : ENOTDIR;
    m_progress.Error("cannot watch " + QuoteName(m_options.strFolder) + ": " + CauseText(cause));
    return false;
}

void WatchLoop::TakeMessages() {
    for (const Inbox::Message& m : m_inbox.Take()) {
        if (m.msg == g_nFolderChangeMsg) {
            m_watches->NotificationTaken();  // the threads may notify again
            if (!m_runDue) {
                m_runDue = Clock::now() + std::chrono::milliseconds(100 + m_returning.Pause());
            }
        } else if (m.msg == g_nWatchStateMsg) {
            CString text = WatchStateText(m.wParam, m.lParam, m_options.strFolder);
            if (m.wParam == ChangeNotification::Report::started) {
                text += ", rules from " + CString(QuoteName(m_run.RulesFile()));
            }
            m_progress.Note(text.str());
        }
    }
}

bool WatchLoop::RunNow() {
    m_runDue.reset();
    if (RunStoppable(m_run, m_signals, m_stop) == 2) {
        return false;
    }
    CString warning;
    m_returning.EndRun(warning);
    if (!warning.IsEmpty()) {
        m_progress.Error(warning.str());
    }
    return true;
}

int WatchLoop::Loop() {
    while (!m_stop && m_progress.WriteError() == 0) {
        pollfd fds[2] = {{m_signals, POLLIN, 0}, {m_inbox.wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, MillisecondsUntil(m_runDue)) < 0 && errno != EINTR) {
            break;
        }
        if (SignalArrived(m_signals, 0)) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            TakeMessages();
        }
        if (m_runDue && Clock::now() >= *m_runDue && !RunNow()) {
            return 2;
        }
    }
    return m_progress.WriteError() != 0 ? 3 : 0;
}

}  // namespace

int WatchAndSort(CliSortRun& run, const CliOptions& options, Progress& progress) {
    const FileDescriptor signals = BlockStopSignals();
    WatchLoop loop(run, options, progress, signals.get());
    if (!signals || !loop.CanStart()) {
        progress.Error("cannot set up the watch: " + std::string(std::strerror(errno)));
        return 2;
    }
    if (!loop.Start()) {
        return 2;
    }
    return loop.Loop();
}
