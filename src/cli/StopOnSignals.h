// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <thread>

#include "kit/files/FileDescriptor.h"

// For a one-shot job: SIGINT, SIGTERM and SIGHUP, from construction until Finish, only raise a
// flag that the job looks at between two files, so that it ends with nothing half done.
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals() { Finish(); }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    const std::atomic<bool>& Flag() const { return m_stop; }
    // The job is over: no signal is waited for any more. The number of the one that came, or 0.
    int Finish();

private:
    FileDescriptor m_signals;
    FileDescriptor m_done;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_signal{0};
    std::thread m_watch;
};
