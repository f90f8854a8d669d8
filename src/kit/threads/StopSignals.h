// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/files/FileDescriptor.h"

// Blocks SIGINT, SIGTERM and SIGHUP on this thread and returns a non-blocking descriptor they
// arrive on as data (invalid on failure, errno set). Called before any thread starts, so every
// thread inherits the mask and none is interrupted in the middle of a file.
FileDescriptor BlockStopSignals();
// The next stop signal waiting on `fd` (from BlockStopSignals), or 0 when none is there.
int TakeStopSignal(int fd);
