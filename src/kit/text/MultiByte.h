// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Multi-byte text in the process's locale. Offsets and lengths count bytes; searches and
// upper-casing walk whole characters, so a trail byte is never taken for an ASCII character.
namespace mb {

// Sets the process locale from the environment; a plain "C" result gets C.UTF-8 for LC_CTYPE.
void InitLocale();

// Byte length of the character that starts at text[pos]; an invalid or cut-off sequence, and
// a NUL byte, count as one byte.
std::size_t CharLength(std::string_view text, std::size_t pos);

// Offset of the first `ch` (an ASCII byte) at or after `start`, or -1.
std::ptrdiff_t FindChar(std::string_view text, char ch, std::ptrdiff_t start = 0);

// Offset of the last `ch` (an ASCII byte), or -1.
std::ptrdiff_t FindLastChar(std::string_view text, char ch);

// Length of `text` without its trailing run of space and the control characters 9 to 13.
std::size_t TrimmedRightLength(std::string_view text);

// The one upper-casing function: per character towupper in the locale; bytes the locale
// rejects are kept as they are.
std::string ToUpper(std::string_view text);

// Exact, case-sensitive comparison in unsigned byte order (code point order in UTF-8).
int Compare(std::string_view a, std::string_view b);

}  // namespace mb
