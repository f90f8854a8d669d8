// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/threads/WindowMessages.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Function-local, since messages are registered during static initialisation.
struct Registry {
    std::mutex mutex;
    std::map<std::string, UINT> registered;
    UINT nextMessage = 0xC000;
    std::map<HWND, MessageSink> windows;
    // Counts up and is not wound back on release, so a late post to a released handle finds no
    // window rather than a newer one.
    HWND nextHandle = 0x10;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

UINT RegisterWindowMessage(const char* name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A known name keeps its entry untouched; the 0 is a placeholder, replaced under the same
    // lock. The first name gets 0xC000, the second 0xC001.
    auto [it, added] = r.registered.try_emplace(name, 0);
    if (added) {
        it->second = r.nextMessage++;
    }
    return it->second;
}

HWND CreateWindowHandle(MessageSink sink) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const HWND hwnd = r.nextHandle++;
    r.windows[hwnd] = std::move(sink);
    return hwnd;
}

void ReleaseWindowHandle(HWND hwnd) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Waits for the mutex that PostMessage holds across the sink call, so a running sink ends
    // first.
    r.windows.erase(hwnd);
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Registry& r = TheRegistry();
    // Held while the sink queues the message, so the window cannot go away meanwhile.
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) {
        return false;
    }
    // The mutex is not recursive, so a sink must not call any function here.
    it->second(msg, wParam, lParam);
    return true;
}
