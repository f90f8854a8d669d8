// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog's history: recording its runs, Ctrl+Z, and the history window (Ctrl+H).
#include <unistd.h>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <algorithm>

#include "history/Queries.h"
#include "history/Undo.h"
#include "kit/window/UserPrompts.h"
#include "ui/DORVALEXDlg.h"
#include "ui/DialogWatch.h"
#include "ui/HistoryWindow.h"
#include "ui/UndoText.h"
#include "ui/WindowUndo.h"

namespace {

std::string AbsolutePath(const CString& path) {
    if (path.str().empty() || path.str()[0] == '/') {
        return path.str();
    }
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path.str() : path.str();
}

}  // namespace

void CDORVALEXDlg::PrepareRecording() {
    m_pRecorder = &m_recorder;
    m_historyRun.program = "dorvalex";
    m_historyRun.rules = AbsolutePath(m_strRulesFile);
    // The file managers' shortcut; in a text field, Ctrl+Z stays the field's own.
    auto* undo = new QShortcut(QKeySequence(QKeySequence::Undo), GetWidget());
    QObject::connect(undo, &QShortcut::activated, [this] { OnUndoLastRun(); });
    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), GetWidget());
    QObject::connect(history, &QShortcut::activated, [this] { OnShowHistory(); });
}

void CDORVALEXDlg::OnUndoLastRun() {
    if ((m_pJob && m_jobKind == JobKind::undo) || !m_pendingUndo.empty() || Ending()) {
        return;  // one undo at a time
    }
    if (!m_recorder.GetSettings().bOn) {
        CDialog::MessageBox("There is no run from this window to undo.", "Undo",
                            MB_ICONINFORMATION);
        return;
    }
    // The newest of: this window's last run, and each watch's runs.
    Watch* watch = nullptr;
    for (const auto& w : m_watches) {
        if (!w->runs.empty() && w->runs.back() > m_nLastRun &&
            (watch == nullptr || w->runs.back() > watch->runs.back())) {
            watch = w.get();
        }
    }
    if (m_bLastRunUnrecorded) {
        CString text =
            "The last run from this window could not be recorded, so it cannot be undone.";
        if (m_nLastRun != 0 || watch != nullptr) {
            CString more;
            more.Format("\n\nThe latest recorded run is run %d; see it with Ctrl+H.",
                        static_cast<int>(watch ? watch->runs.back() : m_nLastRun));
            text += more;
        }
        CDialog::MessageBox(text, "Undo", MB_ICONINFORMATION);
        return;
    }
    if (watch == nullptr && m_nLastRun == 0) {
        CDialog::MessageBox("There is no run from this window to undo.", "Undo",
                            MB_ICONINFORMATION);
        return;
    }
    const std::vector<std::int64_t> runs =
        watch ? std::vector<std::int64_t>(watch->runs.rbegin(), watch->runs.rend())
              : std::vector<std::int64_t>{m_nLastRun};
    CString question;
    try {
        history::Store store(m_recorder.GetSettings().path, true);
        question = watch ? WatchUndoQuestion(store, runs, watch->strFolder)
                         : RunUndoQuestion(store, m_nLastRun, "the last run from this window");
    } catch (const history::SqliteError& e) {
        CDialog::MessageBox("The history cannot be read: " + CString(e.what()), "Undo",
                            MB_ICONERROR);
        return;
    }
    if (CDialog::MessageBox(question, "Undo", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    UndoRuns(runs, watch ? watch->id : 0);
}

void CDORVALEXDlg::UndoRuns(std::vector<std::int64_t> runs, int watch) {
    // The watch stops first: the files put back must not be sorted away again.
    if (watch != 0) {
        StopWatch(watch);
    }
    if (m_pJob) {
        m_pendingUndo = std::move(runs);  // after the run in hand
        m_nPendingUndoWatch = 0;
        return;
    }
    EnableInputs(FALSE);
    StartJob(
        std::make_unique<CWindowUndo>(m_recorder.GetSettings().path, std::move(runs), &m_recorder),
        JobKind::undo);
    ShowProgress();
}

void CDORVALEXDlg::FinishUndo(CWindowUndo& undo) {
    EnableInputs(TRUE);
    if (!undo.m_strError.empty()) {
        ShowStatus(CString());
        Later([this, text = CString(undo.m_strError)] {
            CDialog::MessageBox("The history cannot be read: " + text, "Undo", MB_ICONERROR);
        });
        return;
    }
    const history::UndoResult& result = undo.m_result;
    if (!result.problem.empty()) {
        // Nothing was done: an undo that could not be recorded could not be undone either.
        ShowStatus(CString());
        Later([this, text = CString(result.problem)] {
            CDialog::MessageBox("Nothing was undone: " + text, "Undo", MB_ICONERROR);
        });
        return;
    }
    // A run all of whose files went back is done with; one with files that stayed is offered
    // again, to retry them.
    const std::vector<std::int64_t>& runs = undo.Runs();
    if (result.nStayed == 0 && !result.Stopped() &&
        std::find(runs.begin(), runs.end(), m_nLastRun) != runs.end()) {
        m_nLastRun = 0;
    }
    m_strStatus = UndoneText(result);
    ShowStatus(m_strStatus);
    if (result.nStayed > 0 || result.nReplacedStayed > 0) {
        Later(
            [this, text = StayedText(result)] { CDialog::MessageBox(text, "Undo", MB_ICONERROR); });
    }
}

void CDORVALEXDlg::OnShowHistory() {
    // A run of a watch of this window: that watch stops before the undo, so that the files put
    // back are not sorted away again.
    CHistoryWindow history(
        GetWidget(), m_recorder.GetSettings(), [this](const std::vector<std::int64_t>& runs) {
            std::vector<int> watches;
            for (const auto& w : m_watches) {
                if (std::find_first_of(w->runs.begin(), w->runs.end(), runs.begin(), runs.end()) !=
                    w->runs.end()) {
                    watches.push_back(w->id);
                }
            }
            for (const int id : watches) {
                StopWatch(id);
            }
        });
    history.Exec();
}
