// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowRun.h"

#include "kit/files/Paths.h"

// Runs one sort on the job's thread and turns its dialog calls into events: a status update is
// posted, a box is posted and waited for. Work leaves the outcome in m_result, to be read once the
// job has ended.
CWindowRun::~CWindowRun() {
    Stop();
    Join();  // the thread uses this object's members until it ends
}

void CWindowRun::Work() {
    m_pCopiedOriginals = m_pCopied.get();
    m_result = Run();
}

BOOL CWindowRun::UpdateData(BOOL bSaveAndValidate) {
    if (!bSaveAndValidate) {
        Post({JobEvent::Kind::status, m_strStatus, m_strExtensions, 0});
    }
    return TRUE;
}

int CWindowRun::MessageBox(const CString& text, const CString& caption, unsigned style) {
    PostBoxAndWait({JobEvent::Kind::box, text, caption, style});
    return IDOK;
}

void CWindowRun::OnFileDone(const FileRecord& record) {
    CSortRunDialog::OnFileDone(record);
    ++m_nDone;
    if (record.Left()) {
        ++m_nLeft;
        // Five files left give m_nLeft 5 but three causes, enough for the status line and the
        // notification.
        if (m_arrLeftCauses.size() < 3) {
            m_arrLeftCauses.push_back(CString(FileNamePart(record.source.str())) + ": " +
                                      CString(record.result.Cause()));
        }
    } else if (m_bAutoMode &&
               (record.outcome == FileOutcome::moved || record.outcome == FileOutcome::copied)) {
        m_arrMovedTargets.push_back(record.target.str());
    }
}
