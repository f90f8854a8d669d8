// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "kit/text/MultiByte.h"

// Multi-byte text with the semantics the program's algorithms are written against. Offsets and
// lengths count bytes; Find, ReverseFind, TrimRight and MakeUpper walk whole characters.
class CString {
public:
    using Index = std::ptrdiff_t;

    CString() = default;
    CString(const char* text) : m_str(text ? text : "") {}  // NOLINT: implicit by design
    CString(std::string text) : m_str(std::move(text)) {}   // NOLINT
    CString(std::string_view text) : m_str(text) {}         // NOLINT
    CString(const char* text, std::size_t length) : m_str(text, length) {}

    Index GetLength() const { return static_cast<Index>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }

    // The byte at `index`; outside 0 to length - 1 raises the kit's invalid-argument error.
    char GetAt(Index index) const;
    // Whether the last byte is `ch` (false for an empty text).
    bool EndsWith(char ch) const { return !m_str.empty() && m_str.back() == ch; }

    // Bytes from `first`, at most `count`: a negative first or count counts as 0, and the
    // result never runs past the end.
    CString Mid(Index first, Index count) const;
    CString Mid(Index first) const;

    // First `ch` at or after `start`, or -1 (also for a start outside the text).
    Index Find(char ch, Index start = 0) const { return mb::FindChar(m_str, ch, start); }
    Index ReverseFind(char ch) const { return mb::FindLastChar(m_str, ch); }

    // Removes the trailing run of space and the control characters 9 to 13.
    CString& TrimRight();
    CString& MakeUpper();

    // printf-like with %s (any text) and %d (any integer) and %%; the arguments are taken
    // in order, so texts holding NUL bytes or '%' are inserted whole.
    template <class... Args>
    void Format(std::string_view format, const Args&... args) {
        std::string pieces[] = {ToText(args)..., std::string()};
        m_str = Substitute(format, pieces, sizeof...(Args));
    }

    const char* c_str() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }
    // Moves the text out, leaving this empty.
    std::string TakeStr() {
        std::string text;
        text.swap(m_str);
        return text;
    }
    operator std::string_view() const { return m_str; }  // NOLINT

    CString& operator+=(const CString& other) {
        m_str += other.m_str;
        return *this;
    }
    CString& operator+=(const char* other) {
        m_str += other;
        return *this;
    }
    CString& operator+=(char ch) {
        m_str += ch;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend CString operator+(CString a, const char* b) { return a += b; }
    friend CString operator+(const char* a, const CString& b) { return CString(a) += b; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const char* b) { return a.m_str == b; }

private:
    static std::string ToText(const CString& s) { return s.m_str; }
    static std::string ToText(const std::string& s) { return s; }
    static std::string ToText(const char* s) { return s ? s : ""; }
    template <class N>
    static std::string ToText(const N& n) {
        return std::to_string(n);
    }
    static std::string Substitute(std::string_view format, const std::string* pieces,
                                  std::size_t count);

    std::string m_str;
};
