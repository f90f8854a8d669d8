// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/window/AppName.h"

namespace {

// Holds the program's name in one function-local static, built at first use and replaceable.
CString& AppName() {
    static CString name = "dorvalex";
    return name;
}

}  // namespace

CString AfxGetAppName() {
    return AppName();
}

void AfxSetAppName(const CString& name) {
    AppName() = name;
}
