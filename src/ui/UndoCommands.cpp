// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog's history: recording its runs, and Ctrl+Z.
#include <unistd.h>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <cstdio>

#include "history/Queries.h"
#include "history/Undo.h"
#include "kit/window/UserPrompts.h"
#include "ui/DORVALEXDlg.h"

namespace {

// At most this many lines of files that stayed, in the box after an undo.
constexpr std::size_t kMaxListed = 15;

std::string AbsolutePath(const CString& path) {
    if (path.str().empty() || path.str()[0] == '/') {
        return path.str();
    }
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path.str() : path.str();
}

// "1 file", "3 files".
CString Files(std::size_t n) {
    CString text;
    text.Format(n == 1 ? "%d file" : "%d files", n);
    return text;
}

CString StayedText(const history::UndoResult& result) {
    CString text;
    text = Files(result.nStayed) + " could not go back:\n";
    std::size_t listed = 0;
    for (const history::UndoItem& item : result.items) {
        if (!item.bDone && listed++ < kMaxListed) {
            text += CString("\n") + item.from + ": " + item.cause;
        }
    }
    if (result.nStayed > kMaxListed) {
        CString more;
        more.Format("\n... and %d more", result.nStayed - kMaxListed);
        text += more;
    }
    return text;
}

}  // namespace

void CDORVALEXDlg::PrepareRecording() {
    m_pRecorder = &m_recorder;
    m_historyRun.program = "dorvalex";
    m_historyRun.rules = AbsolutePath(m_strRulesFile);
    // The file managers' shortcut; in a text field, Ctrl+Z stays the field's own.
    auto* shortcut = new QShortcut(QKeySequence(QKeySequence::Undo), GetWidget());
    QObject::connect(shortcut, &QShortcut::activated, [this] { OnUndoLastRun(); });
}

void CDORVALEXDlg::OnHistoryProblem(const std::string& problem) {
    const CString text = "The history cannot be written: " + CString(problem) +
                         "\n\nSorting goes on; this run is not recorded and cannot be undone.";
    const bool bBatch = m_pArguments != nullptr && m_pArguments->GetSize() > 0;
    if (m_bAutoMode || bBatch) {
        std::fprintf(stderr, "dorvalex: %s\n", text.c_str());
    } else {
        CDialog::MessageBox(text, "History", MB_ICONERROR);
    }
}

void CDORVALEXDlg::OnUndoLastRun() {
    if (m_bRunInProgress) {
        return;
    }
    if (m_nLastRun == 0 || !m_recorder.GetSettings().bOn) {
        CDialog::MessageBox("There is no run from this window to undo.", "Undo",
                            MB_ICONINFORMATION);
        return;
    }
    try {
        history::Store store(m_recorder.GetSettings().path, true);
        const std::optional<history::RunRow> run = history::FindRun(store, m_nLastRun);
        std::size_t nFiles = 0;
        for (const history::FileRow& f : history::FilesOfRun(store, m_nLastRun)) {
            nFiles += !f.bUndone && (f.outcome == static_cast<int>(FileOutcome::moved) ||
                                     f.outcome == static_cast<int>(FileOutcome::copied));
        }
        CString question;
        question.Format(
            run && run->action == "copy"
                ? "Undo the last run from this window: delete its copies (%s) of files in %s?"
                : "Undo the last run from this window: %s back to %s?",
            Files(nFiles), run ? run->source : std::string());
        if (CDialog::MessageBox(question, "Undo", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            return;
        }
        m_bRunInProgress = TRUE;
        history::RunInfo info;
        info.program = "dorvalex";
        const history::UndoResult result =
            history::Undo(store, {m_nLastRun}, false, &m_recorder, info);
        m_bRunInProgress = FALSE;
        m_nLastRun = 0;
        if (result.nStayed > 0) {
            CDialog::MessageBox(StayedText(result), "Undo", MB_ICONERROR);
        }
        m_strStatus = "Undone: " + Files(result.nBack);
        UpdateData(FALSE);
    } catch (const history::SqliteError& e) {
        m_bRunInProgress = FALSE;
        CDialog::MessageBox("The history cannot be read: " + CString(e.what()), "Undo",
                            MB_ICONERROR);
    }
}
