// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/inotify.h>
#include <functional>

// What one reading of an inotify queue came to.
struct InotifyRead {
    bool readable = true;   // false: a read failed for another reason than an empty queue
    bool anyEvent = false;  // at least one event was read
};

// The one reader of inotify events: reads the non-blocking descriptor `fd` until its queue is
// empty, handing each event to `onEvent`, which returns false to stop reading at once.
InotifyRead ReadInotifyEvents(int fd, const std::function<bool(const inotify_event&)>& onEvent);
