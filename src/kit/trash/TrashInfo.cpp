// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/trash/TrashInfo.h"

#include <cctype>
#include <climits>

namespace trash {

namespace {

// Writes and reads the text of a `.trashinfo` record and works out names for files in a trash.
// Unreserved and HexValue are the byte tests behind the percent coding: TrashInfoText sends a path
// through PercentEncode, and PercentDecode turns such text back into the same bytes. TrashName
// stands apart and only computes a name from a try number, without looking whether it is taken. No
// state is kept between calls.
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

}  // namespace

std::string PercentEncode(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // As an unsigned value, byte 0xE9 gives the digits 14 and 9, so "%E9"; a negative char
        // would index before kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes 'A', but a final "%4" is copied
        // unchanged.
        const bool escape = text[i] == '%' && i + 2 < text.size();
        const int high = escape ? HexValue(text[i + 1]) : -1;
        const int low = escape ? HexValue(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string TrashInfoText(const std::string& path, std::time_t when) {
    struct tm local {};
    char date[32] = "";
    // A time that cannot be converted leaves the date empty; the line is written all the same.
    if (::localtime_r(&when, &local) != nullptr) {
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    }
    return "[Trash Info]\nPath=" + PercentEncode(path) + "\nDeletionDate=" + date + "\n";
}

std::string TrashName(const std::string& name, int tries) {
    // The extension stays last so the trashed file still opens with its program; a leading dot
    // is no extension.
    const std::size_t dot = name.rfind('.');
    // The 16 counts the dot, and it keeps `room` at 223 or more where NAME_MAX is 255.
    const bool hasExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    // Room for ".trashinfo" and ".NNNNN" within one name's limit.
    const std::size_t room = NAME_MAX - 10 - 6 - extension.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
            --cut;  // never half a UTF-8 character
        }
        stem.resize(cut);
    }
    return tries <= 1 ? stem + extension : stem + "." + std::to_string(tries) + extension;
}

}  // namespace trash
