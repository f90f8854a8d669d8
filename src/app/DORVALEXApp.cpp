// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DORVALEXApp.h"

#include <QApplication>

#include "kit/window/UserPrompts.h"
#include "ui/DORVALEXDlg.h"
#include "ui/HistoryWindow.h"

// Opens either the history window alone or the main dialog, and routes stop signals and the end of
// the session to whichever is open. InitInstance runs the window to its end before it returns, and
// m_pDialog is set only while DoModal runs, which is how the two handlers know whether a dialog is
// there to tell.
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
    if (m_bHistoryOnly) {
        CHistoryWindow history(nullptr, history::SettingsFromEnvironment());
        history.Exec();
        return FALSE;
    }
    BuildArgumentList();
    CDORVALEXDlg dlg;
    dlg.m_pArguments = &m_arrArguments;
    m_pDialog = &dlg;
    dlg.DoModal();
    m_pDialog = nullptr;
    return FALSE;
}

int CDORVALEXApp::ExitInstance() {
    // A batch run ended by a signal says so, as the command-line tool's one-shot run does.
    if (m_nStopSignal != 0 && m_arrArguments.GetSize() > 0) {
        // SIGINT, signal 2, gives 130, the status shells use for a process ended by that signal.
        return 128 + m_nStopSignal;
    }
    return CWinApp::ExitInstance();
}

void CDORVALEXApp::OnStopSignal(int nSignal) {
    m_nStopSignal = nSignal;
    if (m_pDialog != nullptr) {
        m_pDialog->OnStopSignal(nSignal);
    } else {
        CloseOpenPrompts(true);
        QApplication::closeAllWindows();
    }
}

void CDORVALEXApp::OnSessionEnding() {
    if (m_pDialog != nullptr) {
        m_pDialog->OnSessionEnding();
    }
}
