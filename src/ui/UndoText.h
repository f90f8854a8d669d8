// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Undo.h"
#include "kit/text/CString.h"

// The words of the window's undo: its Yes/No questions and what it says afterwards.

// "Undo WHAT: 3 files back to /home/me/Inbox?" (or, for a copy, its copies deleted).
CString RunUndoQuestion(history::Store& store, std::int64_t run, const CString& strWhat);
// The same for every run of a watch of `strFolder`, which stops first.
CString WatchUndoQuestion(history::Store& store, const std::vector<std::int64_t>& runs,
                          const CString& strFolder);
// "Undone: 3 files back", with what came back from the trash.
CString UndoneText(const history::UndoResult& result);
// What could not go back, and what went back without the old version it had replaced, a
// line each (the first few).
CString StayedText(const history::UndoResult& result);
// "1 file", "3 files".
CString FilesText(std::size_t n);
