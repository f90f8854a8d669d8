// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowUndo.h"

#include "history/Sqlite.h"

// Undoes the given runs on the job's thread, with a history store opened there, and leaves either
// m_result or m_strError for the window to read after the end.
CWindowUndo::CWindowUndo(std::string strHistory, std::vector<std::int64_t> runs,
                         history::Recorder* pRecorder)
    : m_strHistory(std::move(strHistory)), m_runs(std::move(runs)), m_pRecorder(pRecorder) {}

CWindowUndo::~CWindowUndo() {
    Stop();
    Join();
}

void CWindowUndo::Work() {
    try {
        history::Store store(m_strHistory, true);
        history::RunInfo info;
        info.program = "dorvalex";
        m_result = history::Undo(store, m_runs, false, m_pRecorder, info,
                                 {&m_nFound, &m_nDone, &StopFlag()});
    } catch (const history::SqliteError& e) {
        // Other standard exceptions go on to ThreadProc, which posts them as a box.
        m_strError = e.what();
    }
}
