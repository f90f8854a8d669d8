// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/notify/InotifyEvents.h"

#include <unistd.h>
#include <cerrno>

// Steps through each block by the events' own lengths, as the name after an event varies in size.
// An interrupted read is repeated. When `onEvent` returns false, the events still in the buffer
// are dropped, not left in the queue.
InotifyRead ReadInotifyEvents(int fd, const std::function<bool(const inotify_event&)>& onEvent) {
    alignas(inotify_event) char buffer[64 * 1024];
    InotifyRead read;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            read.readable = n == 0 || errno == EAGAIN;
            return read;
        }
        read.anyEvent = true;
        for (ssize_t pos = 0; pos < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
            pos += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (!onEvent(*e)) {
                return read;
            }
        }
    }
}
