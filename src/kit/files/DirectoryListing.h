// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/files/FileDescriptor.h"

// Facts about one entry, as the folder scan records them.
struct EntryStatus {
    bool bFolder = false;
    std::uint64_t size = 0;
    std::int64_t creation = 0;  // birth time where the file system keeps one, else status change
    std::int64_t lastAccess = 0;
    std::int64_t lastWrite = 0;
    // The entry's identity as listed, a link's own: what a rename keeps.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t lastWriteNs = 0;  // nanoseconds since 1970
    std::uint64_t ownSize = 0;     // the entry's own size (a link's: its text's)
    // False for an entry known only as a plain file (not a folder, not a link): nothing else
    // was read, and whoever opens it reads the rest from the open file.
    bool bRead = true;
};

// One listing of a folder: every entry but "." and "..", in the order the file system gives
// them. Names are kept in one buffer, so a folder of 100,000 entries costs few allocations.
class DirectoryListing {
public:
    enum class Kind : std::uint8_t { folder, other, unknown };

    // False when the folder cannot be opened or read from the start, or when `stop` (asked
    // between reads: a folder that others fill as fast as it is read has no end) says so.
    bool Open(const std::string& folder, const std::function<bool()>& stop = {});

    std::size_t size() const { return m_entries.size(); }
    std::string_view Name(std::size_t i) const {
        return {m_names.data() + m_entries[i].offset, m_entries[i].length};
    }

    // What the folder said entry i is, without a look at the entry itself.
    Kind KindOf(std::size_t i) const { return m_entries[i].kind; }
    // Whether entry i is a folder; a symbolic link counts as what it points to.
    bool IsFolder(std::size_t i) const;
    // Whether entry i is itself a folder: a symbolic link is not followed.
    bool IsRealFolder(std::size_t i) const;

    // Reads the entry's facts (following a symbolic link); false when it is gone or unreadable.
    bool Stat(std::size_t i, EntryStatus& status) const;
    // The same for the entry `name` of the open folder `folderFd`.
    static bool StatAt(int folderFd, const char* name, EntryStatus& status);

    // The open folder the entries are read from; valid until the next Open.
    int FolderFd() const { return m_fd.get(); }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        Kind kind;
    };
    FileDescriptor m_fd;
    std::vector<char> m_names;
    std::vector<Entry> m_entries;
};
