// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What a run reports as it goes. Results go to stdout: a line per file (or, with --json, one
// JSON object per line) and a summary. Progress and errors go to stderr: on a terminal a
// progress bar that fits its width and is redrawn in place; errors always, never mixed into
// the bar.
class Progress {
public:
    struct Style {
        bool bTerminal = false;  // stderr is a terminal: a bar instead of lines
        bool bQuiet = false;
        bool bVerbose = false;  // lines on a terminal too
        bool bJson = false;
        bool bCopy = false;
    };
    explicit Progress(Style style) : m_style(style) {}

    // One file's record: `action` "move" or "copy"; `result` what happened ("moved",
    // "already sorted", "left", "would move" ...); `cause` why, where it matters.
    struct Record {
        std::string action, source, target, result, cause;
        bool bDone = false;  // transferred (or already there)
        bool bLeft = false;  // counts as left
        std::uint64_t bytes = 0;
        bool bReplaced = false;      // a target was replaced: its old version went to...
        std::string replacedKeptAt;  // ...this file in a trash, or nowhere when empty
    };

    void Start(std::uint64_t totalFiles, std::uint64_t totalBytes);
    void File(const Record& record);
    // An error line ("dorvalex-cli: TEXT"), always shown.
    void Error(const std::string& text);
    // A line of information on stderr, unless quiet or JSON.
    void Note(const std::string& text);
    // The summary; with `bOnlyIfWork`, not for a run that found nothing to do. A run that was
    // stopped says so, and how many matching files it never came to.
    void Finish(bool bOnlyIfWork = false, bool bDryRun = false, bool bStopped = false,
                std::uint64_t nUnreached = 0);

    std::uint64_t Left() const { return m_left; }
    // The cause of the first failed write to stdout (a closed pipe, a full disk), or 0.
    int WriteError() const { return m_nWriteError; }
    bool ShowsBar() const { return m_style.bTerminal && !m_style.bQuiet && !m_style.bJson; }
    // The bar for the numbers so far, at most `width` columns.
    std::string BarLine(std::size_t width) const;

private:
    void Draw(bool bForce);
    void ClearBar();
    void FlushOut();

    using Clock = std::chrono::steady_clock;
    Style m_style;
    std::uint64_t m_totalFiles = 0, m_totalBytes = 0;
    std::uint64_t m_files = 0, m_done = 0, m_bytes = 0, m_left = 0;
    Clock::time_point m_start, m_lastDraw;
    bool m_bBarShown = false;
    int m_nWriteError = 0;
};

// "3.4 MiB" and the like.
std::string FormatBytes(double bytes);
// "1 file", "2 files".
std::string Plural(std::uint64_t n, const char* one, const char* many);
// One file's record as a line of text: its names quoted for a shell, nothing in it that could
// act on a terminal or end the line.
std::string RecordLine(const Progress::Record& record);
