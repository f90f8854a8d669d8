#include "cli/Progress.h"

#include <cstdio>

std::string FormatBytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

Progress::Progress(bool bTerminal, bool bQuiet, bool bCopy)
    : m_bTerminal(bTerminal), m_bQuiet(bQuiet), m_bCopy(bCopy) {}

void Progress::Start(std::uint64_t totalFiles, std::uint64_t totalBytes) {
    m_totalFiles = totalFiles;
    m_totalBytes = totalBytes;
    m_files = m_bytes = m_failures = 0;
    m_start = m_lastDraw = Clock::now();
}

void Progress::Destination(const std::string& status) {
    if (m_bQuiet || m_bTerminal) {
        return;
    }
    std::fprintf(stderr, "%s\n", status.c_str());
}

void Progress::FileDone(std::uint64_t bytes, bool bOk) {
    ++m_files;
    if (bOk) {
        m_bytes += bytes;
    } else {
        ++m_failures;
    }
    Draw(false);
}

void Progress::Error(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "dorvalex-cli: %s\n", text.c_str());
}

void Progress::Note(const std::string& text) {
    if (!m_bQuiet) {
        Error(text);
    }
}

void Progress::Draw(bool bForce) {
    if (m_bQuiet || !m_bTerminal) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!bForce && now - m_lastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    m_lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(m_bytes) / seconds : 0;
    const double fraction =
        m_totalBytes > 0   ? static_cast<double>(m_bytes) / static_cast<double>(m_totalBytes)
        : m_totalFiles > 0 ? static_cast<double>(m_files) / static_cast<double>(m_totalFiles)
                           : 1.0;
    const double left = fraction > 0 ? seconds / fraction - seconds : 0;
    constexpr int kWidth = 24;
    const int filled = static_cast<int>(fraction * kWidth + 0.5);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %llu/%llu files  %s/%s  %s/s  %d:%02d left\x1b[K", bar.c_str(),
                 static_cast<unsigned long long>(m_files),
                 static_cast<unsigned long long>(m_totalFiles),
                 FormatBytes(static_cast<double>(m_bytes)).c_str(),
                 FormatBytes(static_cast<double>(m_totalBytes)).c_str(), FormatBytes(rate).c_str(),
                 static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fflush(stderr);
    m_bBarShown = true;
}

void Progress::ClearBar() {
    if (m_bBarShown) {
        std::fprintf(stderr, "\r\x1b[K");
        m_bBarShown = false;
    }
}

void Progress::Finish(bool bOnlyIfWork) {
    if (m_bQuiet || (bOnlyIfWork && m_files == 0)) {
        return;
    }
    Draw(true);
    ClearBar();
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    std::fprintf(stderr, "%s %llu files, %s, %llu failed, %.2f s\n", m_bCopy ? "Copied" : "Moved",
                 static_cast<unsigned long long>(m_files - m_failures),
                 FormatBytes(static_cast<double>(m_bytes)).c_str(),
                 static_cast<unsigned long long>(m_failures), seconds);
}
