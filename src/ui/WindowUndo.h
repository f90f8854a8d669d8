// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/Undo.h"
#include "ui/WindowJob.h"

// An undo of recorded runs, on a thread of its own: the window stays live however many files go
// back. The undo is recorded through `pRecorder`, which nothing else may use meanwhile.
class CWindowUndo : public CWindowJob {
public:
    CWindowUndo(std::string strHistory, std::vector<std::int64_t> runs,
                history::Recorder* pRecorder);
    ~CWindowUndo() override;

    // Once the job ended: what the undo did, or why it could not read the history.
    history::UndoResult m_result;
    std::string m_strError;
    const std::vector<std::int64_t>& Runs() const { return m_runs; }

protected:
    void Work() override;

private:
    std::string m_strHistory;
    std::vector<std::int64_t> m_runs;
    history::Recorder* m_pRecorder;
};
