// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UndoText.h"

#include <optional>

#include "history/Queries.h"
#include "kit/transfer/FileRecord.h"

namespace {

// At most this many lines of files that stayed, in the box after an undo.
constexpr std::size_t kMaxListed = 15;

// The files of `run` that an undo would take back, and whether they are copies.
std::size_t FilesToUndo(history::Store& store, std::int64_t run) {
    // Rows already marked undone don't count, so after a partial undo the question gives just the
    // files still to take back. Of the rest, only moved and copied outcomes add one, each true
    // condition counting as 1.
    std::size_t n = 0;
    for (const history::FileRow& f : history::FilesOfRun(store, run)) {
        n += !f.bUndone && (f.outcome == static_cast<int>(FileOutcome::moved) ||
                            f.outcome == static_cast<int>(FileOutcome::copied));
    }
    return n;
}

}  // namespace

CString FilesText(std::size_t n) {
    CString text;
    // Only 1 takes the singular, so zero reads "0 files". The cast matches the %d, which expects
    // an int.
    text.Format(n == 1 ? "%d file" : "%d files", static_cast<int>(n));
    return text;
}

CString RunUndoQuestion(history::Store& store, std::int64_t run, const CString& strWhat) {
    const std::optional<history::RunRow> row = history::FindRun(store, run);
    CString question;
    // Both wordings take the same three arguments in the same order: name, file count, source
    // folder. A run that isn't found gets the move wording with an empty folder.
    question.Format(row && row->action == "copy" ? "Undo %s: delete its copies (%s) of files in %s?"
                                                 : "Undo %s: %s back to %s?",
                    strWhat, FilesText(FilesToUndo(store, run)),
                    CString(row ? row->source : std::string()));
    return question;
}

CString WatchUndoQuestion(history::Store& store, const std::vector<std::int64_t>& runs,
                          const CString& strFolder) {
    std::size_t nFiles = 0;
    bool bCopy = false;
    for (const std::int64_t run : runs) {
        nFiles += FilesToUndo(store, run);
        const std::optional<history::RunRow> row = history::FindRun(store, run);
        // One copy run among several is enough to choose the copy wording for the whole question.
        bCopy = bCopy || (row && row->action == "copy");
    }
    // The number appears only from two runs on: "its run", but "its 3 runs".
    CString strRuns = "run";
    if (runs.size() > 1) {
        strRuns.Format("%d runs", static_cast<int>(runs.size()));
    }
    CString question;
    // The copy wording has three placeholders and doesn't use the last argument; the other needs
    // it as the folder the files go back to.
    question.Format(bCopy ? "Stop watching %s and undo its %s: delete their copies (%s)?"
                          : "Stop watching %s and undo its %s: %s back to %s?",
                    strFolder, strRuns, FilesText(nFiles), strFolder);
    return question;
}

CString UndoneText(const history::UndoResult& result) {
    CString text = "Undone: " + FilesText(result.nBack);
    std::size_t restored = 0;
    for (const history::UndoItem& item : result.items) {
        // Counts items rather than old versions: an item adds one if it names anything restored.
        restored += !item.restoredReplaced.empty();
    }
    if (restored > 0) {
        text += ", " + FilesText(restored) + " restored from the trash";
    }
    if (result.nStayed > 0) {
        text += ", " + FilesText(result.nStayed) + " could not go back";
    }
    if (result.nReplacedStayed > 0) {
        CString versions;
        versions.Format("%d replaced old %s not restored", static_cast<int>(result.nReplacedStayed),
                        result.nReplacedStayed == 1 ? "version" : "versions");
        text += ", " + versions;
    }
    if (result.Stopped()) {
        text += "; stopped: " + FilesText(result.nUnreached) + " not reached (undo again for them)";
    }
    return text;
}

CString StayedText(const history::UndoResult& result) {
    // Files that stayed, and files back whose replaced old version did not come back.
    const std::size_t n = result.nStayed + result.nReplacedStayed;
    CString text = result.nStayed > 0 ? FilesText(result.nStayed) + " could not go back"
                                      : CString("Not all was undone");
    if (result.nStayed > 0 && result.nReplacedStayed > 0) {
        text += "; not all was undone";
    }
    text += ":\n";
    std::size_t listed = 0;
    for (const history::UndoItem& item : result.items) {
        // The order matters: `listed` grows only for items that qualify, so those that went back
        // completely use up none of the 15 lines.
        if ((!item.bDone || item.bReplacedStays) && listed++ < kMaxListed) {
            text += CString("\n") + item.from + ": " + item.cause;
        }
    }
    // This test also keeps the unsigned subtraction from wrapping. With n at 18 the text ends in
    // "... and 3 more"; at 15 nothing is added.
    if (n > kMaxListed) {
        CString more;
        more.Format("\n... and %d more", static_cast<int>(n - kMaxListed));
        text += more;
    }
    return text;
}
