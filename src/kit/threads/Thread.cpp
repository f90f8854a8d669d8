// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/threads/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <new>
#include <system_error>

namespace {

void LowerToIdlePriority() {
    sched_param param{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) != 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    }
}

}  // namespace

CWinThread::CWinThread(Procedure procedure, void* pParam, bool idlePriority)
    : m_thread([this, procedure, pParam, idlePriority] {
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

CWinThread* AfxBeginThread(CWinThread::Procedure procedure, void* pParam, bool idlePriority) {
    try {
        return new CWinThread(procedure, pParam, idlePriority);
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
