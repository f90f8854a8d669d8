// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "kit/threads/WindowMessages.h"

// The window kit's plain types, named as the program's handlers know them.
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

constexpr int SW_MINIMIZE = 6;
constexpr int LVNI_FOCUSED = 0x0001;
constexpr unsigned LVS_EX_FULLROWSELECT = 0x0020;
constexpr int LVCFMT_LEFT = 0;
constexpr unsigned short VK_SPACE = 0x20;

// Notification headers of the list control.
struct NMHDR {
    HWND hwndFrom = 0;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};
struct NMLVKEYDOWN {
    NMHDR hdr;
    unsigned short wVKey = 0;
    UINT flags = 0;
};
constexpr UINT LVN_ITEMACTIVATE = static_cast<UINT>(-114);
constexpr UINT LVN_KEYDOWN = static_cast<UINT>(-155);
