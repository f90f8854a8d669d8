// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/RemoteFiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <cerrno>

// Tells whether a file lies on a file system treated as remote, and reads file facts afresh
// instead of from a cache. The descriptor and path lookups both get the type number from the
// kernel and pass it here; when that call fails, the answer is not remote. FreshStat is
// FreshStatAt with an empty name, which fills an ordinary struct stat from statx.
bool IsRemoteFileSystemType(unsigned long type) {
    switch (type) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        // The type number does not say what lies behind a FUSE mount, so a local one counts as
        // remote too.
        case 0x65735546UL:  // FUSE (sshfs, bindfs and friends)
        case 0x01021997UL:  // 9P
        case 0x00C36400UL:  // Ceph
        case AFS_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

bool IsOnRemoteFileSystem(int fd) {
    struct statfs fs {};
    // Where long has 32 bits, a signed f_type of 0xFF534D42 would be negative; the cast brings it
    // back to the value in the switch.
    return ::fstatfs(fd, &fs) == 0 && IsRemoteFileSystemType(static_cast<unsigned long>(fs.f_type));
}

bool IsRemoteFileSystemAt(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 &&
           IsRemoteFileSystemType(static_cast<unsigned long>(fs.f_type));
}

namespace {

struct timespec TimeOf(const struct statx_timestamp& t) {
    struct timespec ts {};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return ts;
}

}  // namespace

bool FreshStat(int fd, struct stat& st) {
    return FreshStatAt(fd, "", st);
}

bool FreshStatAt(int folderFd, const char* name, struct stat& st) {
    // An empty name means the descriptor itself; a final link is described, not followed.
    const int flags = (*name == '\0' ? AT_EMPTY_PATH : 0) | AT_SYMLINK_NOFOLLOW;
    struct statx sx {};
    // AT_STATX_FORCE_SYNC makes a network file system ask its server. It stays out of `flags`
    // because the fstatat fallback takes those too.
    if (::statx(folderFd, name, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) {
        // A kernel without statx: the cached facts.
        return errno == ENOSYS && ::fstatat(folderFd, name, &st, flags) == 0;
    }
    st = {};
    // statx gives device numbers in two halves; makedev joins them, so st_dev can be compared with
    // one from stat.
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = TimeOf(sx.stx_atime);
    st.st_mtim = TimeOf(sx.stx_mtime);
    st.st_ctim = TimeOf(sx.stx_ctime);
    return true;
}
