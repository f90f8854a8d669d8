// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// A point in time: signed seconds since 1970-01-01 00:00:00 UTC.
class CTime {
public:
    CTime() = default;
    explicit CTime(std::int64_t seconds) : m_time(seconds) {}
    std::int64_t GetTime() const { return m_time; }
    friend bool operator==(CTime a, CTime b) { return a.m_time == b.m_time; }

private:
    std::int64_t m_time = 0;
};
