// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/TransferSteps.h"

#include <atomic>

#include "kit/transfer/SourceFile.h"

namespace {

std::function<void(TransferStep, const std::string&)>& Hook() {
    static std::function<void(TransferStep, const std::string&)> hook;
    return hook;
}

}  // namespace

void SetTransferHook(std::function<void(TransferStep, const std::string&)> hook) {
    Hook() = std::move(hook);
}

void AtStep(TransferStep step, const std::string& path) {
    if (Hook()) {
        Hook()(step, path);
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
    return forced >= 0 ? forced : kSettleSeconds;
}
