// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Progress.h"

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/NameQuoting.h"

namespace {

// 99:59:59: beyond it, the time left says nothing anyway.
constexpr double kMostSecondsLeft = 99 * 3600 + 59 * 60 + 59;

// The width is asked of stderr, where the bar is drawn, and anew for each draw, so a resized
// window is followed. A failed ioctl or zero columns gives 80.
std::size_t TerminalWidth() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

}  // namespace

std::string FormatBytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // TiB is the last unit, so beyond it the number just grows: 2048 TiB prints as "2048.0 TiB".
    // Plain bytes have no decimals: 1023 gives "1023 B", 1536 gives "1.5 KiB".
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

std::string RecordLine(const Progress::Record& r) {
    const std::string cause = PrintableText(r.cause);
    // These two kinds of record name no target: "left a.txt: CAUSE", against "moved a.txt ->
    // b/a.txt (CAUSE)" for the others.
    if (r.bLeft || r.result == "already sorted") {
        return r.result + " " + QuoteName(r.source) + (cause.empty() ? "" : ": ") + cause;
    }
    return r.result + " " + QuoteName(r.source) + " -> " + QuoteName(r.target) +
           (cause.empty() ? "" : " (" + cause + ")");
}

void Progress::Start(std::uint64_t totalFiles, std::uint64_t totalBytes) {
    m_totalFiles = totalFiles;
    m_totalBytes = totalBytes;
    m_files = m_done = m_bytes = m_left = 0;
    // m_lastDraw starts at the same moment, so no unforced draw happens in the first 100 ms.
    m_start = m_lastDraw = Clock::now();
}

void Progress::File(const Record& r) {
    ++m_files;
    // A file that was not transferred counts in m_files but adds no bytes, so it does not move a
    // bar measured in bytes.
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
        // JsonName empties `bytes` for a valid name, so one string serves the source and the
        // target in turn.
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
        if (r.bReplaced) {
            // JsonName is not called when replacedKeptAt is empty, so without this the target's
            // bytes could be written as the kept file's.
            bytes.clear();
            // null: no trash could take the old version
            object["replaced_kept_at"] = r.replacedKeptAt.empty()
                                             ? nlohmann::json()
                                             : nlohmann::json(JsonName(r.replacedKeptAt, bytes));
            if (!bytes.empty()) {
                object["replaced_kept_at_bytes"] = bytes;
            }
        }
        // The replace handler writes U+FFFD for invalid UTF-8 in fields that did not go through
        // JsonName, such as the cause; the default handler would throw.
        std::printf("%s\n",
                    object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        FlushOut();
    } else if (!m_style.bQuiet && (!m_style.bTerminal || m_style.bVerbose)) {
        ClearBar();
        std::printf("%s\n", RecordLine(r).c_str());
        FlushOut();
    }
    Draw(false);
}

void Progress::Error(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "dorvalex-cli: %s\n", PrintableText(text).c_str());
}

void Progress::Note(const std::string& text) {
    if (!m_style.bQuiet && !m_style.bJson) {
        Error(text);
    }
}

std::string Progress::BarLine(std::size_t width) const {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(m_bytes) / seconds : 0;
    // Bytes measure the progress where there are any; a run of empty files goes by their count,
    // and a run with no files is complete.
    const double fraction =
        m_totalBytes > 0   ? static_cast<double>(m_bytes) / static_cast<double>(m_totalBytes)
        : m_totalFiles > 0 ? static_cast<double>(m_files) / static_cast<double>(m_totalFiles)
                           : 1.0;
    // A tiny share done gives an estimate beyond any integer: capped before the conversion.
    const double estimate = fraction > 0 ? seconds / fraction - seconds : 0;
    // Ten seconds for a quarter of the work give 10 / 0.25 - 10 = 30, shown as "0:30 left". A
    // fraction above 1 makes the estimate negative, which the clamp turns into 0.
    const long left = static_cast<long>(std::clamp(estimate, 0.0, kMostSecondsLeft));
    // The numbers in the order shown, the most wanted first to stay: files, bytes, time left,
    // rate. A field that does not fit goes whole, never cut in the middle.
    std::vector<std::string> fields = {
        std::to_string(m_files) + "/" + std::to_string(m_totalFiles) + " files",
        FormatBytes(static_cast<double>(m_bytes)) + "/" +
            FormatBytes(static_cast<double>(m_totalBytes)),
        FormatBytes(rate) + "/s",
        std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") + std::to_string(left % 60) +
            " left",
    };
    // Indexes into `fields`: the rate goes first, then the time left, the bytes and last the file
    // count.
    static const std::size_t kDropOrder[] = {2, 3, 1, 0};
    // The cursor's column stays free, so a full line never wraps.
    const std::size_t room = width > 1 ? width - 1 : 0;
    auto join = [&fields] {
        std::string text;
        for (const std::string& field : fields) {
            if (!field.empty()) {
                text += (text.empty() ? "" : "  ") + field;
            }
        }
        return text;
    };
    std::string numbers = join();
    for (std::size_t i = 0; numbers.size() > room && i < std::size(kDropOrder); ++i) {
        fields[kDropOrder[i]].clear();
        numbers = join();
    }
    // The bar takes what the numbers leave, between 10 and 30 columns, or is left out.
    const std::size_t barWidth =
        room >= numbers.size() + 13 ? std::min<std::size_t>(30, room - numbers.size() - 3) : 0;
    // The 13 above is ten columns of bar plus the brackets and a blank. With 79 columns of room,
    // 60 of numbers leave a bar of 16, while 67 leave none.
    if (barWidth == 0) {
        return numbers;
    }
    // Adding 0.5 rounds to the nearest column: a quarter of 30 is 7.5, drawn as 8. The min keeps
    // barWidth - filled from wrapping below zero when the fraction passes 1.
    const auto filled = std::min(
        barWidth, static_cast<std::size_t>(fraction * static_cast<double>(barWidth) + 0.5));
    return "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " + numbers;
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
    // The carriage return starts over on the same line, and the escape sequence erases what a
    // longer earlier bar left to the right. With no newline, the text stays in stdio's hands until
    // the flush.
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

void Progress::Finish(bool bOnlyIfWork, bool bDryRun, bool bStopped, std::uint64_t nUnreached) {
    if (m_style.bQuiet || (bOnlyIfWork && m_files == 0 && !bStopped)) {
        return;
    }
    Draw(true);
    // The summary may go to the same terminal as the bar, so the bar is erased before it is
    // printed.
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
        if (bStopped) {
            summary["summary"]["stopped"] = true;
            summary["summary"]["not_reached"] = nUnreached;
        }
        std::printf("%s\n", summary.dump().c_str());
    } else {
        // A run stopped early says so first, and what it never came to.
        std::string text =
            bStopped ? std::string("Stopped: ") + verb
                     : std::string(1, static_cast<char>(std::toupper(verb[0]))) + (verb + 1);
        std::string unreached;
        if (bStopped) {
            unreached = ", " + std::to_string(nUnreached) + " not reached";
        }
        // Gives "Moved 2 files (3.0 MiB), 1 left, 0.52 s", or after a stop "Stopped: moved 2 files
        // (3.0 MiB), 1 left, 5 not reached, 0.52 s".
        std::printf("%s %s (%s), %s left%s, %.2f s\n", text.c_str(),
                    Plural(m_done, "file", "files").c_str(),
                    FormatBytes(static_cast<double>(m_bytes)).c_str(),
                    std::to_string(m_left).c_str(), unreached.c_str(), seconds);
    }
    FlushOut();
}

void Progress::FlushOut() {
    // Cleared so that an errno from some earlier call is not taken for the cause of this write.
    errno = 0;
    // A printf may already have failed while writing, leaving nothing for fflush to fail on; the
    // stream's error indicator still tells. In that case errno can be 0 here, and EIO stands in
    // for it.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return;
    }
    // Said once, as GNU tools do; the run stops and the exit status tells.
    if (m_nWriteError == 0) {
        m_nWriteError = errno != 0 ? errno : EIO;
        Error(std::string("write error: ") + std::strerror(m_nWriteError));
    }
}
