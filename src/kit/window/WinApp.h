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
    // The process's exit status, once InitInstance returned: 1 when an error was reported.
    virtual int ExitInstance();
    // SIGINT, SIGTERM or SIGHUP arrived (on the window's thread): the program should end as
    // a quit does.
    virtual void OnStopSignal(int /*nSignal*/) {}
    // The desktop session is ending: what must not be lost should be saved now.
    virtual void OnSessionEnding() {}

    int m_argc = 0;
    char** m_argv = nullptr;
};

CWinApp* AfxGetApp();

// The program's entry: locale, stop signals, window system, InitInstance, ExitInstance.
// Returns the exit status.
int AfxWinMain(int argc, char** argv);

// Chooses a UTF-8 character type where the environment names none (LANG unset, "C" or
// "POSIX"), as Qt would, before Qt starts, so that Qt has nothing to switch and to warn about.
// Other categories stay the user's.
void ChooseUtf8CharacterType();
