// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/threads/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <mutex>
#include <new>
#include <system_error>

namespace {

// Whether a thread of this process may leave SCHED_IDLE again (root, or a nice limit that
// permits it), asked by a thread of its own that tries; once per user the process runs as.
bool MayLeaveIdlePriority() {
    static std::mutex mutex;
    static long askedFor = -1;
    static bool may = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (askedFor == static_cast<long>(::geteuid())) {
        return may;
    }
    bool left = false;
    try {
        std::thread probe([&left] {
            sched_param param{};
            left = ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0 &&
                   ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param) == 0;
        });
        probe.join();
    } catch (const std::system_error&) {
    }
    askedFor = static_cast<long>(::geteuid());
    may = left;
    return may;
}

// SCHED_IDLE gives a thread no time at all while other programs keep every core busy, so a
// thread that is told to stop could take seconds to see it. It is taken only where the thread
// can be put back to the normal priority when it is to stop (LeaveIdlePriority); elsewhere
// nice 19, which yields nearly everything to other work yet keeps going.
void LowerToIdlePriority() {
    sched_param param{};
    if (!MayLeaveIdlePriority() ||
        ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) != 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    }
}

}  // namespace

CWinThread::CWinThread(Procedure procedure, void* pParam, bool idlePriority)
    : m_thread([this, procedure, pParam, idlePriority] {
          m_tid = static_cast<int>(::gettid());
          if (idlePriority) {
              LowerToIdlePriority();
          }
          m_nExitCode = procedure(pParam);
          m_bEnded = true;
      }) {}

CWinThread::~CWinThread() {
    Join();
}

void CWinThread::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CWinThread::LeaveIdlePriority() {
    if (!m_thread.joinable() || m_bEnded) {
        return;
    }
    // Either may be refused without the right to raise a priority; the thread then ends in
    // the time it gets.
    sched_param param{};
    ::pthread_setschedparam(m_thread.native_handle(), SCHED_OTHER, &param);
    if (const int tid = m_tid.load(); tid > 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
    }
}

CWinThread* AfxBeginThread(CWinThread::Procedure procedure, void* pParam, bool idlePriority) {
    try {
        return new CWinThread(procedure, pParam, idlePriority);
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::size_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}
