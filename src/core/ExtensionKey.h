// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// "*" and the name's extension (from its last dot, dot included; none without a dot),
// upper-cased by the one function that also upper-cases the mask: what a mask is compared with.
std::string ExtensionKey(std::string_view name);
