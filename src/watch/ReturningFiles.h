// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "kit/text/CString.h"

// Notices files that a watch keeps moving because something moves them back (two watches
// pointing at each other, another program), and slows the watch down instead of letting it
// spin: each run in which a file came back doubles the pause before the next watch-started
// run, up to five minutes. The pause halves only once nothing came back for twice the pause:
// the watch's own move wakes it once a pause later with nothing back yet, and that run alone
// must not undo the slowdown.
class CReturningFiles {
public:
    using Clock = std::chrono::steady_clock;

    // A file that a watch-started run moved to `strTarget`.
    void Moved(const CString& strTarget);
    // After a watch-started run ending at `now`: the extra pause, in milliseconds, before the
    // next one, and (when a file came back in it) a line that says why.
    int EndRun(CString& strWarning, Clock::time_point now = Clock::now());
    int Pause() const { return m_pauseMs; }

private:
    Clock::time_point m_lastReturn{};
    // A hash of target, size and modification time -> when; hashes keep a long watch's memory
    // small (a false match only slows the watch down once).
    std::unordered_map<std::uint64_t, Clock::time_point> m_moved;
    std::string m_strReturned;
    int m_pauseMs = 0;
};
