// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/text/MultiByte.h"

#include <langinfo.h>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace mb {
namespace {

// Whether a character search may look at bytes alone: true for single-byte locales and UTF-8,
// where no byte of a multi-byte character is an ASCII byte. Re-read after every InitLocale.
bool g_bBytewise = true;

// Both facts follow the LC_CTYPE in force, so this has to run after setlocale, not before.
void RefreshLocaleFacts() {
    const char* codeset = nl_langinfo(CODESET);
    g_bBytewise = MB_CUR_MAX == 1 || (codeset && std::strcmp(codeset, "UTF-8") == 0);
}

}  // namespace

void InitLocale() {
    const char* name = std::setlocale(LC_ALL, "");
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
        // Only the character type is replaced, so text beyond ASCII can be decoded. If this locale
        // is not installed, the call changes nothing, and the facts read next still describe what
        // is in force.
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    RefreshLocaleFacts();
}

// `pos` must lie inside the text. The result is at least 1 even for invalid or cut-off bytes, so
// loops that step by it come to an end. In UTF-8, the bytes C3 A9 give 2, but a text ending after
// C3 gives 1.
std::size_t CharLength(std::string_view text, std::size_t pos) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80 || MB_CUR_MAX == 1) {
        return 1;
    }
    std::mbstate_t state{};
    const std::size_t n = std::mbrlen(text.data() + pos, text.size() - pos, &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
        return 1;
    }
    return n;
}

std::ptrdiff_t FindChar(std::string_view text, char ch, std::ptrdiff_t start) {
    if (start < 0 || static_cast<std::size_t>(start) >= text.size()) {
        return -1;
    }
    if (g_bBytewise) {
        const std::size_t hit = text.find(ch, static_cast<std::size_t>(start));
        return hit == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(hit);
    }
    // Stepping by whole characters keeps a trailing byte from matching: in Shift_JIS the pair 83
    // 5C is one character, though 5C alone is a backslash. `start` must therefore be the first
    // byte of a character.
    for (std::size_t i = static_cast<std::size_t>(start); i < text.size();
         i += CharLength(text, i)) {
        if (text[i] == ch) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

std::ptrdiff_t FindLastChar(std::string_view text, char ch) {
    if (g_bBytewise) {
        const std::size_t hit = text.rfind(ch);
        return hit == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(hit);
    }
    // The walk runs from the front because a byte met from the end does not show whether it
    // belongs to a longer character.
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
        if (text[i] == ch) {
            last = static_cast<std::ptrdiff_t>(i);
        }
    }
    return last;
}

std::size_t TrimmedRightLength(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    if (g_bBytewise) {
        std::size_t n = text.size();
        while (n > 0 && isBlank(text[n - 1])) {
            --n;
        }
        return n;
    }
    // `keep` is the end of the last character that is not blank: for "a b" and two spaces it goes
    // from 1 to 3 and stays there.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = CharLength(text, i);
        if (len != 1 || !isBlank(text[i])) {
            keep = i + len;
        }
        i += len;
    }
    return keep;
}

// The result may differ in length from the input, since a capital can take more or fewer bytes
// than its small letter.
std::string ToUpper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buffer[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            // ASCII letters map by ASCII in every locale: under Turkish rules "i" would become
            // the dotted capital, and "zip" would stop matching "ZIP".
            out.push_back(lead >= 'a' && lead <= 'z' ? static_cast<char>(lead - 'a' + 'A')
                                                     : static_cast<char>(lead));
            ++i;
            continue;
        }
        std::mbstate_t state{};
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out.push_back(text[i]);  // rejected byte: one character with no case
            ++i;
            continue;
        }
        const wint_t up = std::towupper(static_cast<wint_t>(wc));
        std::mbstate_t outState{};
        const std::size_t m = std::wcrtomb(buffer, static_cast<wchar_t>(up), &outState);
        // The capital has no encoding in this locale, so the character keeps its original bytes.
        if (m == static_cast<std::size_t>(-1)) {
            out.append(text.data() + i, n);
        } else {
            out.append(buffer, m);
        }
        i += n;
    }
    return out;
}

// Narrows the result to -1, 0 or 1. A text that begins another sorts before it: "ab" against "abc"
// gives -1.
int Compare(std::string_view a, std::string_view b) {
    const int c = a.compare(b);  // char_traits<char>::compare is memcmp: unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace mb
