// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/NameQuoting.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

// Length of the character at text[i] when the locale can print it, else 0 (a control, an
// invalid or cut-off sequence, a character the locale calls unprintable).
std::size_t PrintableLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // ASCII is decided without the locale: 0x20 to 0x7e are printable, the controls and 0x7f are
    // not.
    if (c < 0x80) {
        return c >= 0x20 && c != 0x7f ? 1 : 0;
    }
    // A fresh state for each call keeps a broken sequence from affecting the next character.
    // mbrtowc gives -1 for an invalid sequence, -2 for one cut off by the end of the text and 0
    // for a null character.
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
        return 0;
    }
    return std::iswprint(static_cast<wint_t>(wc)) ? n : 0;
}

void AppendEscaped(std::string& out, unsigned char c) {
    // Pairs of a control character and its letter, so a control character sits at an even index
    // and the letter to print follows it. Zero is kept out of the search because strchr would find
    // the terminator, at the even index 14, and the letter would be read past the end.
    static const char kNamed[] = "\aa\bb\ff\nn\rr\tt\vv";
    const char* named = c != 0 ? std::strchr(kNamed, c) : nullptr;
    if (named != nullptr && (named - kNamed) % 2 == 0) {
        out += '\\';
        out += named[1];
        return;
    }
    // Always three octal digits, so a digit that follows in the name cannot be taken for part of
    // the escape: 0x1b becomes \033.
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

// What one printable ASCII character asks of the quoting.
struct Need {
    bool quotes = false;   // the name must be quoted
    bool doubleOk = true;  // it may stand inside double quotes as it is
};

Need NeedOf(char c, std::size_t i, std::size_t size) {
    if (c == '\'' || c == ' ') {
        return {true, true};
    }
    if (std::strchr("!\"$&()*;<=>?[\\^`|", c) != nullptr) {
        return {true, false};
    }
    // A brace matters only as the whole name, and # or ~ only as the first character. Elsewhere
    // they need no quotes but still rule out the double-quoted form: a#b'c becomes 'a#b'\''c'.
    if (c == '{' || c == '}') {
        return size == 1 ? Need{true, true} : Need{false, false};
    }
    if (c == '#' || c == '~') {
        return i == 0 ? Need{true, true} : Need{false, false};
    }
    return {};
}

std::string Base64(const std::string& data) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // Three bytes fill 24 bits, read out as four digits of 6 bits; missing bytes count as zero
        // and their digits become "=". The single byte "M" (0x4D) gives 19, 16 and two fillers:
        // "TQ==".
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) {
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        if (i + 2 < data.size()) {
            v |= static_cast<unsigned char>(data[i + 2]);
        }
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// Length of the valid UTF-8 sequence at s[i] (no overlong forms, surrogates or code points
// past U+10FFFF), or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80   ? 1
                          : c < 0xC2 ? 0
                          : c < 0xE0 ? 2
                          : c < 0xF0 ? 3
                          : c < 0xF5 ? 4
                                     : 0;
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) {
            return 0;
        }
    }
    const auto c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
    // The lead byte alone cannot exclude these: after E0 and F0 a low second byte is an overlong
    // form, after ED a high one is a surrogate, and after F4 a high one lies past U+10FFFF.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
        return 0;
    }
    return n;
}

}  // namespace

// Works in two passes: the first finds out which form the name needs, the second writes the
// single-quoted one. A harmless name returns unchanged, and one with an apostrophe but nothing
// special to double quotes becomes "it's".
std::string QuoteName(std::string_view name) {
    if (name.empty()) {
        return "''";
    }
    bool quotes = false, doubleOk = true, singleQuote = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = PrintableLength(name, i);
        if (n == 0) {
            quotes = true;
            doubleOk = false;
            ++i;
            continue;
        }
        if (n == 1) {
            const Need need = NeedOf(name[i], i, name.size());
            quotes = quotes || need.quotes;
            doubleOk = doubleOk && need.doubleOk;
            singleQuote = singleQuote || name[i] == '\'';
        }
        i += n;
    }
    if (!quotes) {
        return std::string(name);
    }
    if (singleQuote && doubleOk) {
        return "\"" + std::string(name) + "\"";
    }
    std::string out = "'";
    bool escaping = false;  // inside $'...'
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = PrintableLength(name, i);
        if (n == 0) {
            // Closes the plain quotes and opens $'...', once for a row of unprintable bytes. A
            // name of a, line break, b comes out as 'a'$'\n''b'; the step back is the '' below.
            out += escaping ? "" : "'$'";
            escaping = true;
            AppendEscaped(out, static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        out += escaping ? "''" : "";
        escaping = false;
        if (name[i] == '\'') {
            out += "'\\''";
        } else {
            out.append(name.data() + i, n);
        }
        i += n;
    }
    return out + "'";
}

// For messages, not for pasting into a shell: nothing is quoted, and a backslash already in the
// text is copied as it is, so the result cannot be turned back reliably.
std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = PrintableLength(text, i);
        if (n == 0) {
            AppendEscaped(out, static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.append(text.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::string JsonName(const std::string& name, std::string& bytes) {
    bytes.clear();
    std::string shown;
    bool replaced = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = Utf8Length(name, i);
        // Each bad byte gets its own U+FFFD and the scan goes on at the next byte, so valid
        // characters after it survive.
        if (n == 0) {
            shown += "\xef\xbf\xbd";  // U+FFFD
            replaced = true;
            ++i;
        } else {
            shown.append(name, i, n);
            i += n;
        }
    }
    // The whole name is encoded, not just the bad bytes: a, 0xFF, b gives "Yf9i". A name that
    // really contains U+FFFD is valid UTF-8 and leaves `bytes` empty.
    if (replaced) {
        bytes = Base64(name);
    }
    return shown;
}
