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
#include "kit/files/Paths.h"
#include "kit/transfer/FileCopy.h"
#include "kit/transfer/SourceFile.h"

namespace {

// mkdir -p; the folders made, outermost first, in `made`.
bool MakeFolders(const std::string& folder, std::vector<std::string>& made, int& error) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        return true;
    }
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !MakeFolders(folder.substr(0, slash), made, error)) {
        return false;
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
        made.push_back(folder);
        return true;
    }
    // Made by someone else meanwhile: not ours to announce. Anything else under the name (a
    // file, a dangling link) is no folder to sort into.
    error = errno;
    return error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether this process, with its effective ids, may create and delete names in `folder` (none:
// nothing to check); a read-only file system answers, too.
TransferResult FolderWritable(const std::string& folder) {
    if (!folder.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return TransferResult::Error(errno);
    }
    return TransferResult::Success();
}

}  // namespace

CliSortRun::CliSortRun(const CliOptions& options, Progress& progress)
    : m_options(options), m_progress(progress) {}

bool CliSortRun::LoadRules(const std::string& strRulesFile) {
    m_strRulesFile = strRulesFile;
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

bool CliSortRun::FolderIsUsable() {
    DIR* folder = ::opendir(m_options.strFolder.c_str());
    if (folder == nullptr) {
        m_progress.Error("cannot sort " + QuoteName(m_options.strFolder) + ": " + CauseText(errno));
        return false;
    }
    ::closedir(folder);
    return true;
}

void CliSortRun::ReadOptions() {
    m_strSourceFolder = m_options.strFolder;
    m_bKeepOriginals = m_options.bCopy ? TRUE : FALSE;
}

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
        ChooseForTakenName(m_options.conflict, record.source, target, nullptr, &record.result);
    if (target != record.target) {
        record.requestedTarget = record.target;
        record.target = target;
        record.reason = ChoiceReason::otherFile;
    } else {
        record.reason = record.choice == TargetChoice::alreadySorted  ? ChoiceReason::sameBytes
                        : record.choice == TargetChoice::keepExisting ? ChoiceReason::nameFree
                                                                      : ChoiceReason::asked;
    }
    return true;
}

void CliSortRun::PrepareDestination(const CString& strDestination) {
    if (!m_options.bCreateFolders || strDestination.IsEmpty()) {
        return;
    }
    std::vector<std::string> made;
    int error = 0;
    if (!MakeFolders(strDestination.str(), made, error)) {
        m_progress.Error("cannot create folder " + QuoteName(strDestination.str()) + ": " +
                         std::strerror(error));
    }
    for (const std::string& folder : made) {
        if (m_pRecorder != nullptr) {
            m_pRecorder->FolderCreated(folder);
        }
        m_progress.Note("created folder " + QuoteName(folder));
    }
}

void CliSortRun::OnFileDone(const FileRecord& record) {
    Progress::Record r;
    r.action = record.bCopy ? "copy" : "move";
    r.source = record.source;
    r.target = record.target;
    r.result = OutcomeName(record.outcome);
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
            if (!record.replacedKeptAt.empty()) {
                r.cause =
                    "replaced; the old one is in the trash as " + QuoteName(record.replacedKeptAt);
            }
            if (record.outcome == FileOutcome::moved && m_pReturningFiles != nullptr) {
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
            r.cause = record.result.Cause();
            if (!record.keptAs.empty()) {
                r.cause += "; the original is now " + QuoteName(record.keptAs);
            }
            if (record.bCopyStands) {
                r.cause += "; its copy stands at " + QuoteName(r.target);
            }
            if (!record.replacedKeptAt.empty()) {
                r.cause +=
                    "; the old target is in the trash as " + QuoteName(record.replacedKeptAt);
            }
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
    if (const int status = InputErrorStatus()) {
        return status;
    }
    m_progress.Finish(m_options.bWatch, false,
                      m_runResult.bStopped && m_pStop != nullptr && m_pStop->load(),
                      m_runResult.nUnreached);
    return m_runResult.nLeft > 0 ? 1 : 0;
}

Progress::Record CliSortRun::Predict(const PlannedTransfer& t, PlannedTargets& planned,
                                     std::set<std::string>& folders) {
    Progress::Record r;
    r.action = m_options.bCopy ? "copy" : "move";
    r.source = t.strSource.str();
    r.bytes = t.ullSize;
    r.target = t.strTarget.str();
    const std::string folder = r.target.substr(0, r.target.rfind('/'));
    struct stat st {};
    const bool folderThere = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder.empty() || (!folderThere && !m_options.bCreateFolders)) {
        r.result = "would fail";
        r.cause = folder.empty() ? "the rule has no destination folder" : std::strerror(ENOENT);
    } else {
        if (!folderThere && folders.insert(folder).second) {
            m_progress.Note("would create folder " + QuoteName(folder));
        }
        PredictTransfer(r, folderThere ? folder : std::string(), planned);
    }
    r.bLeft = r.result == "would fail" || r.result == "would leave";
    r.bDone = !r.bLeft;
    return r;
}

void CliSortRun::PredictTransfer(Progress::Record& r, const std::string& existingFolder,
                                 PlannedTargets& planned) {
    const std::string original = r.target;
    const TargetChoice choice =
        ChooseForTakenName(m_options.conflict, r.source, r.target, &planned);
    // The checks a transfer makes first, on the same files.
    SourceFile file;
    bool targetThere = false;
    TransferResult check = file.Open(r.source);
    if (check.Ok()) {
        check = file.Describe();
    }
    if (check.Ok()) {
        check = CheckTarget(file, r.source, PathPlace(r.target), targetThere);
    }
    // The folders the run will write: the target's, and for a move the source's.
    TransferResult writable = FolderWritable(existingFolder);
    if (writable.Ok() && !m_options.bCopy) {
        writable = FolderWritable(FolderOf(r.source));
    }
    if (choice == TargetChoice::skip) {
        r.result = "would leave";
        r.cause = TransferResult::Refused(TransferCheck::targetExists).Cause();
    } else if (!writable.Ok()) {
        r.result = "would fail";
        r.cause = writable.Cause();
    } else if (choice == TargetChoice::alreadySorted) {
        r.result = "already sorted";
        r.cause = "the same as " + QuoteName(r.target);
    } else if (!check.Ok()) {
        r.result = "would fail";
        r.cause = check.Cause();
    } else {
        r.result = std::string("would ") + r.action;
        if (r.target != original) {
            r.cause = "renamed: " + QuoteName(original) + " is another file";
        } else if (targetThere || planned.count(r.target) != 0) {
            r.cause = "replacing the file there";
        }
        planned[r.target] = r.source;
    }
}

int CliSortRun::DryRun() {
    ReadOptions();
    const std::vector<PlannedTransfer> plan = PlanRun();
    if (const int status = InputErrorStatus()) {
        return status;
    }
    m_progress.Start(plan.size(), 0);
    PlannedTargets planned;
    std::set<std::string> folders;  // destinations said to be created
    int status = 0;
    for (const PlannedTransfer& t : plan) {
        const Progress::Record r = Predict(t, planned, folders);
        if (r.result == "would fail") {
            status = 1;
        }
        m_progress.File(r);
    }
    m_progress.Finish(false, true);
    return status == 0 && m_progress.Left() > 0 ? 1 : status;
}
