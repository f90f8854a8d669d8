// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/text/CStringArray.h"
#include "kit/window/WinApp.h"

class CDORVALEXApp : public CWinApp {
public:
    BOOL InitInstance() override;
    int ExitInstance() override;
    void OnStopSignal(int nSignal) override;
    void OnSessionEnding() override;
    // The arguments after the program name, each without one leading "-". A leading "/" stays:
    // here it starts an absolute path. Any argument at all means batch mode.
    void BuildArgumentList();

    CStringArray m_arrArguments;
    // `dorvalex --history`: the history window alone, instead of the dialog.
    bool m_bHistoryOnly = false;

private:
    class CDORVALEXDlg* m_pDialog = nullptr;  // while it runs
    int m_nStopSignal = 0;
};

extern CDORVALEXApp theApp;
