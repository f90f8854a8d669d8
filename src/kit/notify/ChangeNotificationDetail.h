// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/inotify.h>
#include <chrono>
#include <cstdint>
#include <string>

#include "kit/notify/ChangeNotification.h"

// What the parts of ChangeNotification share.
namespace change_detail {

constexpr std::uint32_t kFileEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kMask = kFileEvents | IN_CLOSE_WRITE | IN_ONLYDIR;
constexpr std::uint32_t kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// A folder on the way to the watched one: its names coming and going, and its own fate.
constexpr std::uint32_t kPathMask =
    kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
constexpr std::size_t kMostPolledNames = 200000;
// Names moved out of the tree that one drain looks at again; beyond it a move is a change.
constexpr std::size_t kMostMovedAway = 1024;
// Trying again to watch what could not be watched: at least this often, and after a change,
// but not more often than the second gap while changes stream in.
constexpr auto kRetryGap = std::chrono::seconds(30);
constexpr auto kChangeRetryGap = std::chrono::seconds(1);

// The interval of ForceWatchPolling, 0 when not forced.
int ForcedPollMs();
// How often folders that cannot be watched are looked at.
inline int UnwatchedPollMs() {
    const int forced = ForcedPollMs();
    return forced > 0 ? forced : ChangeNotification::kUnwatchedPollMs;
}
// File systems where another machine's changes raise no inotify event.
bool IsNetworkFileSystem(const std::string& folder);

}  // namespace change_detail
