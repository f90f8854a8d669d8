#include "cli/CliSortRun.h"

#include <sys/stat.h>
#include <cstdio>

#include "core/RulesFile.h"

CliSortRun::CliSortRun(const CliOptions& options, Progress& progress)
    : m_options(options), m_progress(progress) {
    // No boxes to answer: copy errors are reported per file and the run ends without "Done!".
    m_bAutoMode = TRUE;
}

bool CliSortRun::LoadRules() {
    m_arrExtensions.RemoveAll();
    m_arrDestinations.RemoveAll();
    CFileException error;
    if (!LoadRulesFile(m_options.strRules, m_arrExtensions, m_arrDestinations, error) &&
        (m_options.bRulesGiven || error.m_cause != CFileException::fileNotFound)) {
        m_progress.Error(error.GetErrorMessage().str());
        return false;
    }
    return true;
}

BOOL CliSortRun::UpdateData(BOOL bSaveAndValidate) {
    if (bSaveAndValidate) {
        // The "controls" are the command line's: read afresh for every run.
        m_strSourceFolder = m_options.strFolder;
        m_bKeepOriginals = m_options.bCopy ? TRUE : FALSE;
        m_strExtensions.Empty();
        m_strDestination.Empty();
        m_strStatus.Empty();
    } else if (!m_strStatus.IsEmpty() && m_strStatus.str() != m_strShownStatus) {
        m_strShownStatus = m_strStatus.str();
        m_progress.Destination(m_strShownStatus);
    }
    return TRUE;
}

int CliSortRun::MessageBox(const CString& text, const CString&, unsigned) {
    // Only the two input checks reach here: auto mode silences the rest.
    m_bInputError = true;
    m_progress.Error(text.str());
    return IDOK;
}

void CliSortRun::OnFileTransferred(const CString& source, const CString& target,
                                   const TransferResult& result) {
    const bool bCopied = result.Ok();
    if (bCopied && !m_bKeepOriginals && m_pReturningFiles != nullptr) {
        m_pReturningFiles->Moved(target);
    }
    struct stat st {};
    if (!bCopied) {
        m_progress.Error(std::string(m_bKeepOriginals ? "cannot copy " : "cannot move ") +
                         source.str() + " to " + target.str() + ": " + result.Cause());
    } else if (::stat(target.c_str(), &st) != 0) {
        st.st_size = 0;
    }
    m_progress.FileDone(bCopied ? static_cast<std::uint64_t>(st.st_size) : 0, bCopied);
}

int CliSortRun::Run() {
    m_bInputError = false;
    m_strShownStatus.clear();
    // Only the progress bar needs the totals, from the plan of the same run; planning scans
    // the folder once per token, so logs and quiet runs go without it.
    UpdateData(TRUE);
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFiles = 0;
    CString strFolder = m_strSourceFolder;
    strFolder.TrimRight();
    if (m_progress.ShowsBar() && !strFolder.IsEmpty() && m_arrExtensions.GetSize() > 0) {
        for (const PlannedTransfer& t : PlanRun()) {
            totalBytes += t.ullSize;
            ++totalFiles;
        }
    }
    m_progress.Start(totalFiles, totalBytes);
    OnBnClickedExecute();
    if (m_bInputError) {
        return 2;
    }
    m_progress.Finish(m_options.bWatch);
    return m_progress.Failures() > 0 ? 1 : 0;
}

int CliSortRun::DryRun() {
    UpdateData(TRUE);
    m_bInputError = false;
    const std::vector<PlannedTransfer> plan = PlanRun();
    if (m_bInputError) {
        return 2;
    }
    const char* verb = m_bKeepOriginals ? "copy" : "move";
    for (const PlannedTransfer& t : plan) {
        std::printf("%s %s -> %s\n", verb, t.strSource.c_str(), t.strTarget.c_str());
    }
    return 0;
}
