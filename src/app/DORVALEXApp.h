// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/text/CStringArray.h"
#include "kit/window/WinApp.h"

class CDORVALEXApp : public CWinApp {
public:
    BOOL InitInstance() override;
    // The arguments after the program name, each without one leading "-". A leading "/" stays:
    // here it starts an absolute path. Any argument at all means batch mode.
    void BuildArgumentList();

    CStringArray m_arrArguments;
};

extern CDORVALEXApp theApp;
