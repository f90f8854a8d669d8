// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/TransferSteps.h"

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
