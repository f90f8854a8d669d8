// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kit/transfer/FileRecord.h"

// What a watch that copies (originals kept) remembers of the originals it copied, so that the
// run after each change reads none of them again: an original that is still the same file with
// the same size, modification and change time as when it was copied into a folder, and whose
// copy still stands there unchanged, is passed over. Anything else is sorted as ever. Bounded,
// for a watch that runs for months: past the bound it starts afresh, which costs one reading
// of each original.
class CCopiedOriginals {
public:
    // Notes a copy made, or found there already with the same bytes (the record's outcome).
    void Copied(const FileRecord& record);
    // Whether `source` was copied into `destinationFolder` and neither it nor its copy changed
    // since.
    bool Unchanged(const std::string& source, std::string_view destinationFolder) const;
    std::size_t size() const { return m_copies.size(); }

private:
    struct Copy {
        FileFacts original;
        std::string target;
        FileFacts copy;
    };
    static std::string Key(std::string_view source, std::string_view destinationFolder);

    std::unordered_map<std::string, Copy> m_copies;
};
