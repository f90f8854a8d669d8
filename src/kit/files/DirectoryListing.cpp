// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// The fixed head of one record of getdents64; the name follows it, NUL-terminated.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
// The name starts right after d_type, at byte 19 (8 + 8 + 2 + 1). The struct's own size would not
// do, since padding at its end can make it larger and cut off the start of each name.
constexpr std::size_t kNameOffset = offsetof(LinuxDirent64, d_type) + 1;

}  // namespace

bool DirectoryListing::Open(const std::string& folder, const std::function<bool()>& stop) {
    // Entries hold offsets into m_names, so both are emptied together; a folder that then fails to
    // open leaves an empty listing.
    m_entries.clear();
    m_names.clear();
    m_fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_fd) {
        return false;
    }
    alignas(LinuxDirent64) char buffer[1 << 16];
    for (;;) {
        // Stopping here returns false but keeps the entries gathered so far.
        if (stop && stop()) {
            return false;
        }
        const long n = ::syscall(SYS_getdents64, m_fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A read error ends the listing as if it were complete.
            return true;
        }
        for (long pos = 0; pos < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + pos);
            // Advanced before the dot test, so that its `continue` still moves on to the next
            // record; the name's address below therefore steps back by d_reclen.
            pos += d->d_reclen;
            const char* name = buffer + pos - d->d_reclen + kNameOffset;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            const std::size_t length = std::strlen(name);
            // Links stay unknown along with untyped entries, because IsFolder and IsRealFolder
            // answer differently for them and must ask statx.
            Kind kind = Kind::unknown;
            if (d->d_type == DT_DIR) {
                kind = Kind::folder;
            } else if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK) {
                kind = Kind::other;
            }
            // The offset is taken before the name is appended, and stays right when m_names
            // reallocates. Names "a" and "bc" get offsets 0 and 2.
            m_entries.push_back(Entry{static_cast<std::uint32_t>(m_names.size()),
                                      static_cast<std::uint32_t>(length), kind});
            // The extra byte copies the NUL, which statx needs to find the end of the name.
            m_names.insert(m_names.end(), name, name + length + 1);
        }
    }
}

bool DirectoryListing::IsFolder(std::size_t i) const {
    if (m_entries[i].kind != Kind::unknown) {
        return m_entries[i].kind == Kind::folder;
    }
    // A link whose target cannot be reached makes statx fail and so counts as no folder.
    struct statx st {};
    const char* name = m_names.data() + m_entries[i].offset;
    return ::statx(m_fd.get(), name, AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) == 0 &&
           S_ISDIR(st.stx_mode);
}

bool DirectoryListing::IsRealFolder(std::size_t i) const {
    if (m_entries[i].kind != Kind::unknown) {
        return m_entries[i].kind == Kind::folder;
    }
    struct statx st {};
    const char* name = m_names.data() + m_entries[i].offset;
    return ::statx(m_fd.get(), name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_TYPE,
                   &st) == 0 &&
           S_ISDIR(st.stx_mode);
}

bool DirectoryListing::Stat(std::size_t i, EntryStatus& status) const {
    return StatAt(m_fd.get(), m_names.data() + m_entries[i].offset, status);
}

bool DirectoryListing::StatAt(int folderFd, const char* name, EntryStatus& status) {
    struct statx st {};
    const unsigned want =
        STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    // On failure `status` is left as the caller passed it.
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, want, &st) != 0) {
        return false;
    }
    // A link is what it points to for the scan (a link to nothing is described as itself: it
    // is moved as a link like any other), but its identity is its own: a rename moves the link.
    status.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    status.inode = st.stx_ino;
    status.lastWriteNs = st.stx_mtime.tv_sec * 1000000000LL + st.stx_mtime.tv_nsec;
    status.ownSize = st.stx_size;
    // The fields set above keep the link's values, those below take the target's: a 5-byte link to
    // a 900-byte file gives ownSize 5 and size 900.
    if (S_ISLNK(st.stx_mode)) {
        struct statx followed {};
        if (::statx(folderFd, name, AT_STATX_SYNC_AS_STAT, want, &followed) == 0) {
            st = followed;
        }
    }
    status.bRead = true;
    status.bFolder = S_ISDIR(st.stx_mode);
    status.size = st.stx_size;
    status.lastAccess = st.stx_atime.tv_sec;
    status.lastWrite = st.stx_mtime.tv_sec;
    // Asking for the birth time does not ensure getting it; stx_mask tells whether it was filled
    // in.
    status.creation = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
    return true;
}
