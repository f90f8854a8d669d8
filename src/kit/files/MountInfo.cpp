// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/MountInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <fstream>
#include <sstream>

// Finds which mount a file is on and where that mount is attached. MountIdAt gets the mount's
// number from statx, with AT_EMPTY_PATH for an empty name so that the descriptor itself is
// described. MountPointOf looks such a number up in the process's mount table, and
// DecodeMountField undoes the escapes in the path found there.
long long MountIdAt(int folder, const char* name) {
    struct statx st {};
    const int flags =
        AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_MNT_ID, &st) != 0) {
        return -1;
    }
    // statx can succeed without filling every field asked for; stx_mask tells whether the id was
    // filled.
    if ((st.stx_mask & STATX_MNT_ID) == 0) {
        errno = ENOSYS;  // kernels before 5.8 do not say
        return -1;
    }
    return static_cast<long long>(st.stx_mnt_id);
}

std::string DecodeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash starts an escape only before three octal digits, the first at most 3 so that
        // the value fits a byte (\377 is 255). Anything else is copied as it stands.
        const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
                           field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
                           field[i + 3] >= '0' && field[i + 3] <= '7';
        if (octal) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string MountPointOf(long long id) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the first field is the
    // mount's id, the fifth its mount point.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    // The blank ends the number, so id 3 does not match a line that begins with "36 ".
    const std::string key = std::to_string(id) + " ";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string mountId, parent, device, root, point;
        // Splitting at blanks works because a blank inside a path is escaped in this table.
        if (fields >> mountId >> parent >> device >> root >> point) {
            return DecodeMountField(point);
        }
    }
    return std::string();
}
