// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/TransferSteps.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "kit/transfer/SourceFile.h"

namespace {

using Hook = std::function<void(TransferStep, const std::string&)>;

// A test may swap the hook while a worker is inside it: the worker keeps the one it entered.
std::mutex g_hookMutex;
std::shared_ptr<const Hook> g_hook;
std::atomic<bool> g_bHooked{false};

}  // namespace

void SetTransferHook(std::function<void(TransferStep, const std::string&)> hook) {
    std::shared_ptr<const Hook> next =
        hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    // The old hook moves into `next`, which was declared before the lock and so is destroyed after
    // the unlock: its destructor never runs under the mutex.
    g_hook.swap(next);
    g_bHooked.store(g_hook != nullptr, std::memory_order_release);
}

void AtStep(TransferStep step, const std::string& path) {
    if (!g_bHooked.load(std::memory_order_acquire)) {
        return;
    }
    // This copy keeps the hook alive once the mutex is released, so the hook runs unlocked and may
    // itself call SetTransferHook.
    std::shared_ptr<const Hook> hook;
    {
        const std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    // The hook may have been cleared between the flag's check and the lock.
    if (hook) {
        (*hook)(step, path);
    }
}

namespace {
std::atomic<int> g_forcedSettleSeconds{-1};
}

void ForceSettleSeconds(int seconds) {
    g_forcedSettleSeconds = seconds;
}

int SettleSeconds() {
    const int forced = g_forcedSettleSeconds.load();
    // 0 counts as forced; -1 gives kSettleSeconds, 3.
    return forced >= 0 ? forced : kSettleSeconds;
}
