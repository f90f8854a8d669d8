#pragma once

#include <atomic>
#include <string>

#include "cli/CliOptions.h"
#include "cli/Progress.h"
#include "core/SortRun.h"
#include "watch/ReturningFiles.h"

// The sort run without a window: the folder and the keep flag come from the command line,
// boxes become lines on stderr, and progress is reported as the files go.
class CliSortRun : public CSortRunHost {
public:
    CliSortRun(const CliOptions& options, Progress& progress);

    // Reads the rules file; false (message given) when it cannot be read.
    bool LoadRules();
    // One run. Returns the exit status: 0, 1 (a copy failed) or 2 (bad input).
    int Run();
    // The run's two input checks alone, reported as the run reports them.
    bool InputIsValid() {
        UpdateData(TRUE);
        return CheckInput();
    }
    // Prints what a run would do; touches nothing. Returns the exit status.
    int DryRun();

    // Set from another context (a signal): the run ends after the file in hand.
    std::atomic<bool>* m_pStop = nullptr;
    // A watch's record of the files it moved, to notice those that come back.
    CReturningFiles* m_pReturningFiles = nullptr;

    const std::string& RulesFile() const { return m_options.strRules; }

    BOOL UpdateData(BOOL bSaveAndValidate) override;
    int MessageBox(const CString& text, const CString& caption, unsigned style) override;
    void EndDialog(int) override {}
    void OnFileTransferred(const CString& source, const CString& target,
                           const TransferResult& result) override;
    bool ShouldStop() override { return m_pStop != nullptr && m_pStop->load(); }

private:
    const CliOptions& m_options;
    Progress& m_progress;
    bool m_bInputError = false;
    std::string m_strShownStatus;
};
