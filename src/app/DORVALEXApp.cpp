// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DORVALEXApp.h"

#include "ui/DORVALEXDlg.h"

CDORVALEXApp theApp;

void CDORVALEXApp::BuildArgumentList() {
    m_arrArguments.RemoveAll();
    for (int i = 1; i < m_argc; ++i) {
        const char* arg = m_argv[i];
        if (arg[0] == '-') {
            ++arg;
        }
        m_arrArguments.Add(arg);
    }
}

BOOL CDORVALEXApp::InitInstance() {
    BuildArgumentList();
    CDORVALEXDlg dlg;
    dlg.m_pArguments = &m_arrArguments;
    dlg.DoModal();
    return FALSE;
}
