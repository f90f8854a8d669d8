#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What a run reports as it goes: on a terminal a progress bar on stderr (files and bytes done
// of the total, rate, time left); elsewhere one plain line per destination. A last line sums up.
class Progress {
public:
    Progress(bool bTerminal, bool bQuiet, bool bCopy);

    void Start(std::uint64_t totalFiles, std::uint64_t totalBytes);
    void Destination(const std::string& status);
    void FileDone(std::uint64_t bytes, bool bOk);
    // An error line, always shown, never mixed into the bar.
    void Error(const std::string& text);
    // A line of information, unless quiet.
    void Note(const std::string& text);
    // The summary line; with `bOnlyIfWork`, not for a run that found nothing to do.
    void Finish(bool bOnlyIfWork = false);

    std::uint64_t Failures() const { return m_failures; }
    bool ShowsBar() const { return m_bTerminal && !m_bQuiet; }

private:
    void Draw(bool bForce);
    void ClearBar();

    using Clock = std::chrono::steady_clock;
    bool m_bTerminal, m_bQuiet, m_bCopy;
    std::uint64_t m_totalFiles = 0, m_totalBytes = 0;
    std::uint64_t m_files = 0, m_bytes = 0, m_failures = 0;
    Clock::time_point m_start, m_lastDraw;
    bool m_bBarShown = false;
};

// "3.4 MiB" and the like.
std::string FormatBytes(double bytes);
