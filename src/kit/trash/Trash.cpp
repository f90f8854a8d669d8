// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/trash/Trash.h"

#include <cerrno>

namespace trash {

std::optional<Trashed> MoveToTrash(const std::string&, int& err) {
    err = ENOSYS;
    return std::nullopt;
}

bool RestoreFromTrash(const std::string&, const std::string&, int& err) {
    err = ENOSYS;
    return false;
}

}  // namespace trash
