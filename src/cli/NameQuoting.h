// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// A file name for a line of text output, quoted as GNU ls quotes it with
// --quoting-style=shell-escape: as it is when no shell would mind; in single quotes when a
// character is special to the shell (double quotes when the only trouble is a single quote);
// control characters, characters the locale cannot print and invalid bytes as $'\n', $'\033'.
// The result holds no control byte and no line end, and pastes back into a shell as the name.
std::string QuoteName(std::string_view name);

// Text for a terminal or a log line: each control byte, and each byte that is not part of a
// printable character, as \ooo. A net under text that may hold a name not quoted above.
std::string PrintableText(std::string_view text);

// A file name as a JSON string value: valid UTF-8 as it is, each invalid byte as U+FFFD; when
// there was one, `bytes` gets the exact name in base64 (else it is emptied).
std::string JsonName(const std::string& name, std::string& bytes);
