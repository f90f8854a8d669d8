// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "history/HistoryStore.h"

class QWidget;
class HistoryDialog;

// The history of runs for a desktop user (Ctrl+H in the main window, `dorvalex --history`):
// the recorded runs (time, program and mode, folder, counts), a run's files with their outcome
// and cause, a search by name or glob, and the undo of the selected run after a Yes/No box,
// on a thread of its own, with its result shown. Usable from the keyboard alone.
class CHistoryWindow {
public:
    // Told of the runs about to be undone, before they are: the opener stops what would sort
    // their files away again (their watch).
    using BeforeUndo = std::function<void(const std::vector<std::int64_t>& runs)>;

    CHistoryWindow(QWidget* parent, history::Settings settings, BeforeUndo beforeUndo = {});
    ~CHistoryWindow();
    CHistoryWindow(const CHistoryWindow&) = delete;
    CHistoryWindow& operator=(const CHistoryWindow&) = delete;

    // Shows the window and returns when it is closed.
    void Exec();
    // The window while it is shown (tests find its parts by their object names).
    QWidget* Widget() const;

private:
    std::unique_ptr<HistoryDialog> m_pDialog;
};
