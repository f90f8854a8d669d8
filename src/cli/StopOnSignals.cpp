// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StopOnSignals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "kit/threads/StopSignals.h"

// A thread sleeps in poll until a stop signal arrives or Finish writes to the eventfd. It stores
// the signal's number before raising the flag, so whoever sees the flag finds the number. Finish
// joins the thread before reading it; a second call, as from the destructor, skips the join.
StopOnSignals::StopOnSignals() : m_signals(BlockStopSignals()), m_done(::eventfd(0, EFD_CLOEXEC)) {
    m_watch = std::thread([this] {
        pollfd fds[2] = {{m_signals.get(), POLLIN, 0}, {m_done.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        signalfd_siginfo info{};
        if ((fds[0].revents & POLLIN) &&
            ::read(m_signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            m_signal = static_cast<int>(info.ssi_signo);
            m_stop = true;
        }
    });
}

int StopOnSignals::Finish() {
    if (m_watch.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_done.get(), &one, sizeof one);
        m_watch.join();
    }
    return m_signal;
}
