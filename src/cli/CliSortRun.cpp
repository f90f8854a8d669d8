// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliSortRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <set>

#include "cli/Causes.h"
#include "cli/ConflictPolicy.h"
#include "cli/NameQuoting.h"
#include "core/RulesFile.h"
#include "kit/files/FolderMaking.h"
#include "kit/files/Paths.h"

// Runs a sort for the console: Sort and DryRun set the folder and the keep flag, call Run and turn
// its result into an exit status. During the run the overrides here prepare destination folders,
// choose a target on the assumption that its name is free, decide again when it proves taken, and
// report each file's outcome. LoadRules has to succeed first, as it fills the lists of extensions
// and destinations. The options and the progress are held by reference, so both must outlive this
// object.
CliSortRun::CliSortRun(const CliOptions& options, Progress& progress)
    : m_options(options), m_progress(progress) {}

bool CliSortRun::LoadRules(const std::string& strRulesFile) {
    m_strRulesFile = strRulesFile;
    // Both lists are emptied before the file is read, so rules from an earlier load neither mix
    // with the new ones nor survive a failed load.
    m_arrExtensions.RemoveAll();
    m_arrDestinations.RemoveAll();
    CFileException error;
    if (!LoadRulesFile(strRulesFile.c_str(), m_arrExtensions, m_arrDestinations, error)) {
        m_progress.Error(RulesReadError(strRulesFile, error));
        return false;
    }
    if (!HasRule(m_arrExtensions)) {
        m_progress.Error(QuoteName(strRulesFile) + " holds no rules");
        return false;
    }
    return true;
}

// Opening the folder tests in one call that it exists, is a folder and may be read. The answer
// holds only for the moment of the call.
bool CliSortRun::FolderIsUsable() {
    DIR* folder = ::opendir(m_options.strFolder.c_str());
    if (folder == nullptr) {
        m_progress.Error("cannot sort " + QuoteName(m_options.strFolder) + ": " + CauseText(errno));
        return false;
    }
    ::closedir(folder);
    return true;
}

// Sort and DryRun call this before they plan or run, since PlanRun and Run are not handed the
// folder or the flag as arguments.
void CliSortRun::ReadOptions() {
    m_strSourceFolder = m_options.strFolder;
    m_bKeepOriginals = m_options.bCopy ? TRUE : FALSE;
}

// Reads m_runResult, so it has a meaning only after Run. 0 means the input was usable and the
// caller goes on to its summary.
int CliSortRun::InputErrorStatus() {
    switch (m_runResult.input) {
        case SortRunResult::Input::noFolder:
            m_progress.Error("no folder to sort");
            return 2;
        case SortRunResult::Input::noRules:
            m_progress.Error(QuoteName(m_strRulesFile) + " holds no rules");
            return 2;
        case SortRunResult::Input::ok:
            break;
    }
    return 0;
}

// Rename and skip start out alike as keepExisting; they part only in ResolveTakenTarget, which
// passes the conflict setting on.
void CliSortRun::ChooseTarget(FileRecord& record) {
    // The name is taken to be free: the transfer finds out in the same step that uses it, and
    // only a taken name comes back to ResolveTakenTarget.
    record.choice = m_options.conflict == Conflict::replace ? TargetChoice::replace
                                                            : TargetChoice::keepExisting;
    record.reason =
        m_options.conflict == Conflict::replace ? ChoiceReason::asked : ChoiceReason::nameFree;
}

bool CliSortRun::ResolveTakenTarget(FileRecord& record) {
    std::string target = record.target;
    record.choice =
        ChooseForTakenName(m_options.conflict, record.source, target, DryPlan(), &record.result);
    // ChooseForTakenName may change its copy of the target, and comparing the two names shows
    // whether it did. If a.pdf is taken by another file and a (1).pdf is chosen, requestedTarget
    // keeps a.pdf so that the report can explain the new name.
    const bool renamed = target != record.target;
    if (renamed) {
        record.requestedTarget = record.target;
        record.target = target;
    }
    // The same bytes under a numbered name are still the same bytes.
    record.reason = record.choice == TargetChoice::alreadySorted  ? ChoiceReason::sameBytes
                    : renamed                                     ? ChoiceReason::otherFile
                    : record.choice == TargetChoice::keepExisting ? ChoiceReason::nameFree
                                                                  : ChoiceReason::asked;
    return true;
}

void CliSortRun::PrepareDestination(const CString& strDestination) {
    if (!m_options.bCreateFolders || strDestination.IsEmpty()) {
        return;
    }
    // A dry run asks the same, making nothing: the folders it would make are its plan's.
    std::vector<std::string> made;
    int error = 0;
    DryRunPlan* const plan = DryPlan();
    if (!MakeFolders(strDestination.str(), made, error,
                     plan != nullptr ? &plan->Folders() : nullptr)) {
        m_progress.Error("cannot create folder " + QuoteName(strDestination.str()) + ": " +
                         std::strerror(error));
    }
    // Runs after a failure too, so folders listed as made before the failing one are still
    // recorded and shown. The failure itself does not stop the run from here.
    for (const std::string& folder : made) {
        if (m_pRecorder != nullptr) {
            m_pRecorder->FolderCreated(folder);
        }
        m_progress.Note((plan != nullptr ? "would create folder " : "created folder ") +
                        QuoteName(folder));
    }
}

// Replaces the result set by OnFileDone with "would move", "would copy", "would leave" or "would
// fail". Files already sorted or gone keep their outcome's own name.
void CliSortRun::DryRunRecord(const FileRecord& record, Progress::Record& r) {
    switch (record.outcome) {
        case FileOutcome::moved:
        case FileOutcome::copied:
            r.result = std::string("would ") + r.action;
            r.bytes = record.ullBytes;
            if (!record.requestedTarget.empty()) {
                r.cause = "renamed: " + QuoteName(record.requestedTarget) + " is another file";
            } else if (record.bWouldReplace) {
                r.cause = "replacing the file there; it would go to the trash";
            }
            break;
        case FileOutcome::alreadySorted:
            r.cause = "the same as " + QuoteName(r.target);
            if (!record.bCopy) {
                r.cause += "; the original would go to the trash";
            }
            break;
        case FileOutcome::gone:
            r.cause = record.result.Cause();
            break;
        case FileOutcome::left:
        case FileOutcome::pending:
            r.bDone = false;
            r.bLeft = true;
            // A taken target name means the file is left on purpose; other causes count as
            // failures.
            r.result =
                record.result.check == TransferCheck::targetExists ? "would leave" : "would fail";
            r.cause = record.result.Cause();
            break;
    }
}

namespace {

// Why a file was left, and where each file that took part stands now.
std::string LeftCause(const FileRecord& record) {
    // Clauses are added only for what happened, so the text can be the bare cause or go on to say
    // where the original, its copy and the old target are.
    std::string cause = record.result.Cause();
    if (!record.keptAs.empty()) {
        cause += "; the original is now " + QuoteName(record.keptAs);
    }
    if (record.bCopyStands) {
        cause += "; its copy stands at " + QuoteName(record.target.str());
    }
    if (!record.replacedKeptAt.empty()) {
        cause += "; the old target is in the trash as " + QuoteName(record.replacedKeptAt);
    }
    return cause;
}

}  // namespace

void CliSortRun::OnFileDone(const FileRecord& record) {
    Progress::Record r;
    r.action = record.bCopy ? "copy" : "move";
    r.source = record.source;
    r.target = record.target;
    r.result = OutcomeName(record.outcome);
    // A dry run leaves here, before the code that raises errors and tells m_pReturningFiles about
    // a move that never took place.
    if (DryPlan() != nullptr) {
        r.bDone = record.Done();
        DryRunRecord(record, r);
        return m_progress.File(r);
    }
    r.bReplaced = !record.replacedKeptAt.empty();
    r.replacedKeptAt = record.replacedKeptAt;
    switch (record.outcome) {
        case FileOutcome::alreadySorted:
            r.bDone = true;
            r.cause = "the same as " + QuoteName(r.target);
            if (!record.originalKeptAt.empty()) {
                r.cause += "; the original is in the trash as " + QuoteName(record.originalKeptAt);
            }
            break;
        case FileOutcome::moved:
        case FileOutcome::copied:
            r.bDone = true;
            if (!record.requestedTarget.empty()) {
                r.cause = "renamed: " + QuoteName(record.requestedTarget) + " is another file";
            }
            r.bytes = record.ullBytes;
            // Comes after the rename text and overwrites it, so a replaced file is reported as
            // replaced.
            if (!record.replacedKeptAt.empty()) {
                r.cause =
                    "replaced; the old one is in the trash as " + QuoteName(record.replacedKeptAt);
            }
            // Copies count too: a copy that keeps coming back is a loop as much as a move.
            if (m_pReturningFiles != nullptr) {
                m_pReturningFiles->Moved(record.target.str());
            }
            break;
        case FileOutcome::gone:
            r.cause = record.result.Cause();
            break;
        case FileOutcome::left:
        case FileOutcome::pending:
            r.bLeft = true;
            r.result = "left";
            r.cause = LeftCause(record);
            // A file left because its target name is taken is still marked as left, but raises no
            // error message.
            if (record.result.check != TransferCheck::targetExists) {
                m_progress.Error(std::string("cannot ") + r.action + " " + QuoteName(r.source) +
                                 " to " + QuoteName(r.target) + ": " + r.cause);
            }
            break;
    }
    m_progress.File(r);
}

int CliSortRun::Sort() {
    // Only the progress bar needs the totals, from the plan of the same run; planning scans
    // the folder once per token, so logs and quiet runs go without it.
    ReadOptions();
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFiles = 0;
    if (m_progress.ShowsBar()) {
        for (const PlannedTransfer& t : PlanRun()) {
            totalBytes += t.ullSize;
            ++totalFiles;
        }
    }
    m_progress.Start(totalFiles, totalBytes);
    Run();
    // Bad input returns 2 here, before the notes and the summary.
    if (const int status = InputErrorStatus()) {
        return status;
    }
    NoteModesUnkept();
    // The run also stops when stdout fails, so bStopped alone does not mean a signal; the stop
    // flag has to be up as well.
    m_progress.Finish(m_options.bWatch, false,
                      m_runResult.bStopped && m_pStop != nullptr && m_pStop->load(),
                      m_runResult.nUnreached);
    return m_runResult.nLeft > 0 ? 1 : 0;
}

// One note covers the whole run: it names a single folder and gives the total, as "1 file" or "3
// files".
void CliSortRun::NoteModesUnkept() {
    const std::size_t n = m_runResult.nModeUnkept;
    if (n == 0) {
        return;
    }
    m_progress.Note(QuoteName(m_runResult.strModeUnkeptFolder) +
                    " keeps no permission bits or times (a FAT or exFAT file system?): " +
                    std::to_string(n) + (n == 1 ? " file" : " files") + " went there without them");
}

int CliSortRun::DryRun() {
    // The run itself, deciding every file as it would and changing nothing.
    ReadOptions();
    std::uint64_t totalFiles = 0;
    if (m_progress.ShowsBar()) {
        totalFiles = PlanRun().size();
    }
    // The byte total is 0 because a dry run transfers nothing.
    m_progress.Start(totalFiles, 0);
    m_bDryRun = TRUE;
    Run();
    // Cleared before the status check, so that the early return cannot leave the flag set and turn
    // a later Sort on this object into a dry run.
    m_bDryRun = FALSE;
    if (const int status = InputErrorStatus()) {
        return status;
    }
    m_progress.Finish(false, true);
    return m_progress.Left() > 0 ? 1 : 0;
}
