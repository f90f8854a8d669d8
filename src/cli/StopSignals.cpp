// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StopSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <csignal>

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so that they stay pending and are read
// from the returned non-blocking descriptor.
FileDescriptor BlockStopSignals() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    return FileDescriptor(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
}
