// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/text/CString.h"

#include "kit/base/KitException.h"

// Works on the bytes of one string and leaves trimming and case to mb, whose results depend on the
// locale in force. A bad index throws here, while Mid pulls its range into the text instead.
char CString::GetAt(Index index) const {
    if (index < 0 || index >= GetLength()) {
        throw CInvalidArgException();
    }
    return m_str[static_cast<std::size_t>(index)];
}

CString CString::Mid(Index first, Index count) const {
    const Index length = GetLength();
    if (first < 0) {
        first = 0;
    }
    if (count < 0) {
        count = 0;
    }
    if (first >= length) {
        return CString();
    }
    // Subtracting avoids the overflow that first + count could meet. With length 5, first 3 and
    // count 10, 2 bytes remain.
    if (count > length - first) {
        count = length - first;
    }
    return CString(m_str.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Mid(Index first) const {
    return Mid(first, GetLength());
}

CString& CString::TrimRight() {
    m_str.resize(mb::TrimmedRightLength(m_str));
    return *this;
}

CString& CString::MakeUpper() {
    m_str = mb::ToUpper(m_str);
    return *this;
}

std::string CString::Substitute(std::string_view format, const std::string* pieces,
                                std::size_t count) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A '%' that ends the format has no conversion after it and is copied as it is.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        const char conversion = format[++i];
        if (conversion == '%') {
            out += '%';
        } else if ((conversion == 's' || conversion == 'd') && next < count) {
            out += pieces[next++];
        } else {
            // Unknown conversions, and those with no piece left, stay as written: "%d of %d" with
            // the one piece "3" gives "3 of %d".
            out += '%';
            out += conversion;
        }
    }
    return out;
}
