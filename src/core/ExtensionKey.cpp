// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ExtensionKey.h"

#include "kit/text/MultiByte.h"

// Cuts at the last dot: "a.tar.gz" gives "*.GZ", ".profile" gives "*.PROFILE", and "README" gives
// just "*".
std::string ExtensionKey(std::string_view name) {
    const std::ptrdiff_t dot = mb::FindLastChar(name, '.');
    std::string key = "*";
    if (dot >= 0) {
        key += mb::ToUpper(name.substr(static_cast<std::size_t>(dot)));
    }
    return key;
}
