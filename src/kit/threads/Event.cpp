// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/threads/Event.h"

#include <sys/eventfd.h>
#include <cstdint>
#include <stdexcept>

// Keeps the count of pending signals in the kernel: SetEvent adds to it, and TryConsume takes one
// off, failing at once when it is zero. ResetEvent therefore needs four reads to drop three
// signals.
CEvent::CEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
    if (!m_fd) {
        throw std::runtime_error("cannot create an event");
    }
}

void CEvent::SetEvent(unsigned count) {
    const std::uint64_t value = count;
    [[maybe_unused]] const ssize_t n = ::write(m_fd.get(), &value, sizeof value);
}

void CEvent::ResetEvent() {
    while (TryConsume()) {
    }
}

bool CEvent::TryConsume() {
    std::uint64_t value = 0;
    return ::read(m_fd.get(), &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}
