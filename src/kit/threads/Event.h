// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/files/FileDescriptor.h"

// An auto-reset event that threads wait on with poll: each signal releases one waiter, which
// consumes it. Backed by an eventfd in semaphore mode.
class CEvent {
public:
    CEvent();
    // Signals `count` times, waking as many waiters.
    void SetEvent(unsigned count = 1);
    // Drops every signal not yet consumed.
    void ResetEvent();
    // Consumes one signal if there is one.
    bool TryConsume();
    int Handle() const { return m_fd.get(); }

private:
    FileDescriptor m_fd;
};
