// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/TransferSteps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <cerrno>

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

std::function<void()>& NoReplaceRefusal() {
    static std::function<void()> onRefusal;
    return onRefusal;
}

}  // namespace

void ForceNoReplaceUnsupported(std::function<void()> onRefusal) {
    NoReplaceRefusal() = std::move(onRefusal);
}

int RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    if (NoReplaceRefusal()) {
        NoReplaceRefusal()();
        return EINVAL;
    }
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}
