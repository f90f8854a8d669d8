// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/ReturningFiles.h"

#include <sys/stat.h>
#include <algorithm>
#include <functional>
#include <string>

namespace {

// Remembers where each watch-started run moved files and turns a repeated move into a growing
// pause. Moved stamps a hash of every move and notes the first file of the run that came back;
// EndRun, called once after those moves, uses up that note to set the pause.
constexpr auto kMemory = std::chrono::minutes(10);
constexpr std::size_t kMostRemembered = 65536;  // about 3 MB
constexpr int kFirstPauseMs = 1000;
constexpr int kLongestPauseMs = 5 * 60 * 1000;

}  // namespace

void CReturningFiles::Moved(const CString& strTarget) {
    struct stat st {};
    if (::lstat(strTarget.c_str(), &st) != 0) {
        return;
    }
    // The same name, size and modification time moved again: the same file came back.
    const std::uint64_t key = std::hash<std::string>()(
        strTarget.str() + '\n' + std::to_string(st.st_size) + '\n' +
        std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec));
    const Clock::time_point now = Clock::now();
    const auto [it, added] = m_moved.try_emplace(key, now);
    // Only the first returning file of a run is kept, since one is enough for the warning.
    if (!added && now - it->second < kMemory && m_strReturned.empty()) {
        m_strReturned = strTarget.str();
    }
    it->second = now;
}

int CReturningFiles::EndRun(CString& strWarning, Clock::time_point now) {
    strWarning.Empty();
    if (m_moved.size() > kMostRemembered) {
        std::erase_if(m_moved, [&](const auto& entry) { return now - entry.second > kMemory; });
        // When the last ten minutes alone exceed the limit, everything is forgotten, so returns go
        // unnoticed until files move twice again.
        if (m_moved.size() > kMostRemembered) {
            m_moved.clear();
        }
    }
    if (m_strReturned.empty()) {
        if (m_pauseMs > 0 && now - m_lastReturn >= 2 * std::chrono::milliseconds(m_pauseMs)) {
            // 4000 falls to 2000, then 1000; half of that is under the first pause, so it becomes
            // 0.
            m_pauseMs = m_pauseMs / 2 < kFirstPauseMs ? 0 : m_pauseMs / 2;
            m_lastReturn = now;  // the next halving needs a quiet time of its own
        }
        return m_pauseMs;
    }
    m_lastReturn = now;
    // From 0 the clamp gives 1000, then 2000, 4000 and so on; 256000 doubles to 512000 and is cut
    // to 300000.
    m_pauseMs = std::clamp(m_pauseMs * 2, kFirstPauseMs, kLongestPauseMs);
    strWarning.Format(
        "%s was moved again after it came back: another watch or program seems to move files "
        "back; the next sort waits %d s",
        CString(m_strReturned), m_pauseMs / 1000);
    m_strReturned.clear();
    return m_pauseMs;
}
