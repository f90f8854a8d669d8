// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

// Registered messages and window handles, without the window system: a registered message has
// one id per name within the process, and any thread may post it to a window by its handle.
// Posting to a handle that is gone fails quietly.
using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using HWND = std::uintptr_t;

// Ids lie in 0xC000 to 0xFFFF.
UINT RegisterWindowMessage(const char* name);

// What receives a window's posted messages; it is called on the posting thread and must only
// queue the message for the window's own thread.
using MessageSink = std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)>;

HWND CreateWindowHandle(MessageSink sink);
// After this returns, no sink call for `hwnd` is running or will start.
void ReleaseWindowHandle(HWND hwnd);
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
