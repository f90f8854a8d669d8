// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/base/Types.h"
#include "kit/text/CString.h"
#include "kit/window/AppName.h"

class CWnd;

// The application object: one per process, constructed statically. AfxWinMain starts the
// window system and calls InitInstance.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }

    int m_argc = 0;
    char** m_argv = nullptr;
};

CWinApp* AfxGetApp();

// The program's entry: locale, window system, InitInstance. Returns the exit status.
int AfxWinMain(int argc, char** argv);
