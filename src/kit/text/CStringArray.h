// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <vector>

#include "kit/base/KitException.h"
#include "kit/text/CString.h"

// An ordered list of texts; an index outside 0 to size - 1 raises the kit's invalid-argument
// error, which the dialog shows and survives, instead of reading out of bounds.
class CStringArray {
public:
    using Index = std::ptrdiff_t;

    Index GetSize() const { return static_cast<Index>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    // A negative size counts as 0. Growing appends empty texts; shrinking drops items from the
    // end.
    void SetSize(Index size) { m_items.resize(static_cast<std::size_t>(size < 0 ? 0 : size)); }
    void RemoveAll() { m_items.clear(); }
    Index Add(CString item) {
        m_items.push_back(std::move(item));
        return GetSize() - 1;
    }
    const CString& GetAt(Index index) const { return m_items[Checked(index)]; }
    // The reference holds only until the list is resized, added to past its capacity, or has this
    // item or an earlier one removed.
    CString& ElementAt(Index index) { return m_items[Checked(index)]; }
    const CString& operator[](Index index) const { return GetAt(index); }
    void RemoveAt(Index index, Index count = 1) {
        // With 5 items, index 3 and count 2 pass, while count 3 throws. Index 5 with count 0
        // passes too and removes nothing.
        if (count < 0 || index < 0 || index + count > GetSize()) {
            throw CInvalidArgException();
        }
        m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
    }
    void Reserve(std::size_t n) { m_items.reserve(n); }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    // The test is made on the signed value, before the cast would turn -1 into a huge offset.
    std::size_t Checked(Index index) const {
        if (index < 0 || index >= GetSize()) {
            throw CInvalidArgException();
        }
        return static_cast<std::size_t>(index);
    }
    std::vector<CString> m_items;
};
