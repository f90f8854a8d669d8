// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Progress.h"

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

std::size_t TerminalWidth() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

std::string Base64(const std::string& data) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i < data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) {
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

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

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string JsonName(const std::string& name, std::string& bytes) {
    bytes.clear();
    if (ValidUtf8(name)) {
        return name;
    }
    bytes = Base64(name);
    std::string shown;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x80) {
            shown += c;
        } else {
            shown += "\xef\xbf\xbd";  // U+FFFD
        }
    }
    return shown;
}

void Progress::Start(std::uint64_t totalFiles, std::uint64_t totalBytes) {
    m_totalFiles = totalFiles;
    m_totalBytes = totalBytes;
    m_files = m_done = m_bytes = m_left = 0;
    m_start = m_lastDraw = Clock::now();
}

void Progress::File(const Record& r) {
    ++m_files;
    if (r.bDone) {
        ++m_done;
        m_bytes += r.bytes;
    }
    if (r.bLeft) {
        ++m_left;
    }
    if (m_style.bJson) {
        nlohmann::json object;
        std::string bytes;
        object["action"] = r.action;
        object["source"] = JsonName(r.source, bytes);
        if (!bytes.empty()) {
            object["source_bytes"] = bytes;
        }
        object["target"] = JsonName(r.target, bytes);
        if (!bytes.empty()) {
            object["target_bytes"] = bytes;
        }
        object["result"] = r.result;
        object["cause"] = r.cause.empty() ? nlohmann::json() : nlohmann::json(r.cause);
        std::printf("%s\n",
                    object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        FlushOut();
    } else if (!m_style.bQuiet && (!m_style.bTerminal || m_style.bVerbose)) {
        ClearBar();
        if (r.bLeft || r.result == "already sorted") {
            std::printf("%s %s%s%s\n", r.result.c_str(), r.source.c_str(),
                        r.cause.empty() ? "" : ": ", r.cause.c_str());
        } else {
            std::printf("%s %s -> %s%s%s%s\n", r.result.c_str(), r.source.c_str(), r.target.c_str(),
                        r.cause.empty() ? "" : " (", r.cause.c_str(), r.cause.empty() ? "" : ")");
        }
        FlushOut();
    }
    Draw(false);
}

void Progress::Error(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "dorvalex-cli: %s\n", text.c_str());
}

void Progress::Note(const std::string& text) {
    if (!m_style.bQuiet && !m_style.bJson) {
        Error(text);
    }
}

std::string Progress::BarLine(std::size_t width) const {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(m_bytes) / seconds : 0;
    const double fraction =
        m_totalBytes > 0   ? static_cast<double>(m_bytes) / static_cast<double>(m_totalBytes)
        : m_totalFiles > 0 ? static_cast<double>(m_files) / static_cast<double>(m_totalFiles)
                           : 1.0;
    const double left = fraction > 0 ? seconds / fraction - seconds : 0;
    char tail[160];
    std::snprintf(tail, sizeof tail, " %llu/%llu files  %s/%s  %s/s  %d:%02d left",
                  static_cast<unsigned long long>(m_files),
                  static_cast<unsigned long long>(m_totalFiles),
                  FormatBytes(static_cast<double>(m_bytes)).c_str(),
                  FormatBytes(static_cast<double>(m_totalBytes)).c_str(), FormatBytes(rate).c_str(),
                  static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    // The bar takes what the numbers leave, between 10 and 30 columns; the cursor's column
    // stays free, so a full line never wraps.
    const std::size_t room = width > 1 ? width - 1 : 0;
    const std::size_t numbers = std::string(tail).size();
    std::size_t barWidth = room > numbers + 2 ? std::min<std::size_t>(30, room - numbers - 2) : 0;
    if (barWidth < 10) {
        barWidth = 0;
    }
    std::string line;
    if (barWidth > 0) {
        const auto filled =
            static_cast<std::size_t>(fraction * static_cast<double>(barWidth) + 0.5);
        line = "[" + std::string(std::min(filled, barWidth), '#') +
               std::string(barWidth - std::min(filled, barWidth), '.') + "]";
    }
    line += tail;
    if (line.size() > room) {
        line.resize(room);
    }
    return line;
}

void Progress::Draw(bool bForce) {
    if (!ShowsBar()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!bForce && now - m_lastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    m_lastDraw = now;
    std::fprintf(stderr, "\r%s\x1b[K", BarLine(TerminalWidth()).c_str());
    std::fflush(stderr);
    m_bBarShown = true;
}

void Progress::ClearBar() {
    if (m_bBarShown) {
        std::fprintf(stderr, "\r\x1b[K");
        m_bBarShown = false;
    }
}

void Progress::Finish(bool bOnlyIfWork, bool bDryRun) {
    if (m_style.bQuiet || (bOnlyIfWork && m_files == 0)) {
        return;
    }
    Draw(true);
    ClearBar();
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const char* verb =
        m_style.bCopy ? (bDryRun ? "would copy" : "copied") : (bDryRun ? "would move" : "moved");
    if (m_style.bJson) {
        nlohmann::json summary;
        summary["summary"] = {{bDryRun ? "would_transfer" : "transferred", m_done},
                              {"left", m_left},
                              {"bytes", m_bytes},
                              {"seconds", seconds},
                              {"dry_run", bDryRun}};
        std::printf("%s\n", summary.dump().c_str());
    } else {
        std::string text = std::string(1, static_cast<char>(std::toupper(verb[0]))) + (verb + 1);
        std::printf("%s %s (%s), %s left, %.2f s\n", text.c_str(),
                    Plural(m_done, "file", "files").c_str(),
                    FormatBytes(static_cast<double>(m_bytes)).c_str(),
                    std::to_string(m_left).c_str(), seconds);
    }
    FlushOut();
}

void Progress::FlushOut() {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return;
    }
    // Said once, as GNU tools do; the run stops and the exit status tells.
    if (m_nWriteError == 0) {
        m_nWriteError = errno != 0 ? errno : EIO;
        Error(std::string("write error: ") + std::strerror(m_nWriteError));
    }
}
