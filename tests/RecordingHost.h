// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "core/SortRun.h"

// Stands in for the dialog: its "controls" are plain values that UpdateData moves to and from
// the members, and every box, status text and end of dialog is recorded.
class RecordingHost : public CSortRunDialog {
public:
    struct Controls {
        BOOL keep = FALSE;
        std::string source, extensions, destination, status;
        bool operator==(const Controls&) const = default;
    };
    struct Box {
        std::string text, caption;
        unsigned style;
    };

    Controls controls;
    std::vector<Box> boxes;
    std::vector<std::string> statuses;  // the status control each time it was written
    std::vector<int> endings;
    CStringArray arguments;

    RecordingHost() { m_pArguments = &arguments; }

    void AddRule(const std::string& extensions, const std::string& destination) {
        m_arrExtensions.Add(extensions);
        m_arrDestinations.Add(destination);
    }

    BOOL UpdateData(BOOL bSave) override {
        if (bSave) {
            m_bKeepOriginals = controls.keep;
            m_strSourceFolder = controls.source;
            m_strExtensions = controls.extensions;
            m_strDestination = controls.destination;
            m_strStatus = controls.status;
        } else {
            controls = {m_bKeepOriginals, m_strSourceFolder.str(), m_strExtensions.str(),
                        m_strDestination.str(), m_strStatus.str()};
            statuses.push_back(controls.status);
        }
        return TRUE;
    }
    int MessageBox(const CString& text, const CString& caption, unsigned style) override {
        boxes.push_back({text.str(), caption.str(), style});
        return IDOK;
    }
    void EndDialog(int nResult) override { endings.push_back(nResult); }
    void OnFileDone(const FileRecord& record) override {
        records.push_back(record);
        CSortRunDialog::OnFileDone(record);
    }

    std::vector<FileRecord> records;  // each file's record, as it came
};
