// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/SortRun.h"
#include "ui/WindowJob.h"

// One sort run of the window, on a thread of its own. It works on copies of the dialog's
// members taken when it starts (the folder, the keep flag, the rules, auto mode), so the
// window's thread may go on using them; its status lines and boxes reach the window as events,
// in the order the run made them.
class CWindowRun : public CWindowJob, public CSortRunDialog {
public:
    ~CWindowRun() override;

    // After the run: what it did, for the window's thread once the job ended.
    SortRunResult m_result;
    // The files a run in auto mode moved (for the guard against files that come back), and
    // the causes of the files it left, in order (the first few are what a watch shows).
    std::vector<CString> m_arrMovedTargets;
    std::vector<CString> m_arrLeftCauses;
    std::size_t m_nLeft = 0;
    // A watch's memory of the originals it copied, kept while the run uses it.
    std::shared_ptr<CCopiedOriginals> m_pCopied;

    BOOL UpdateData(BOOL bSaveAndValidate) override;
    int MessageBox(const CString& text, const CString& caption, unsigned style) override;
    void EndDialog(int) override {}
    void OnFileDone(const FileRecord& record) override;
    void OnFilesFound(std::size_t nFiles) override { m_nFound = nFiles; }
    bool ShouldStop() override { return StopAsked(); }

protected:
    void Work() override;
};
