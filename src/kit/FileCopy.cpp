#include "kit/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "kit/FileDescriptor.h"
#include "kit/InUseFiles.h"
#include "kit/Paths.h"

namespace {

constexpr std::size_t kChunk = 1u << 17;

// A read lease makes the kernel tell us, by SIGIO, when a writer opens the file; its default
// action would end the process, and the lease itself is all we need.
void IgnoreLeaseBreakSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            ::signal(SIGIO, SIG_IGN);
        }
    });
}

// Holds a read lease on the open source where the file system grants one. The lease is refused
// while any process has the file open for writing: that is how "in use" is seen.
enum class LeaseResult { held, unsupported, inUse };

LeaseResult TakeReadLease(int fd) {
    IgnoreLeaseBreakSignal();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return LeaseResult::held;
    }
    return errno == EAGAIN || errno == EBUSY ? LeaseResult::inUse : LeaseResult::unsupported;
}

bool ReadWriteCopy(int in, int out) {
    static thread_local char buffer[kChunk];
    for (;;) {
        const long n = ReadSome(in, buffer, sizeof buffer);
        if (n <= 0) {
            return n == 0;
        }
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

// copy_file_range first (it clones where the file system can); read/write when it is not
// supported here, but only while nothing has been copied yet.
bool CopyData(int in, int out, off_t size, bool sizeKnown) {
    bool copiedAny = false;
    off_t copied = 0;
    for (;;) {
        if (sizeKnown && copiedAny && copied == size) {
            return true;  // no further call just to see the end
        }
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
        if (n > 0) {
            copiedAny = true;
            copied += n;
            continue;
        }
        if (n == 0) {
            // Some file systems report 0 for files whose size they do not know.
            return copiedAny || size == 0 || ReadWriteCopy(in, out);
        }
        if (errno == EINTR) {
            continue;
        }
        const bool unsupported = errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                                 errno == ENOSYS || errno == EPERM || errno == ETXTBSY;
        return !copiedAny && unsupported && ReadWriteCopy(in, out);
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string(1, kPathSeparator) : path.substr(0, slash);
}

// The unnamed temporary file in `folder`, or a named one where the file system has no
// unnamed files (`tempName` is then set).
FileDescriptor OpenTemporary(const std::string& folder, mode_t mode, std::string& tempName) {
    tempName.clear();
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    return CreateUniqueFile(folder + "/.dorvalex-", mode, tempName);
}

// The bits the umask takes from a new file, read once from /proc (umask() itself would change
// it for a moment under other threads).
mode_t CreationMask() {
    static const mode_t mask = [] {
        FILE* status = std::fopen("/proc/self/status", "re");
        unsigned value = 0777;  // unknown: always set the bits explicitly
        if (status != nullptr) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    break;
                }
            }
            std::fclose(status);
        }
        return static_cast<mode_t>(value);
    }();
    return mask;
}

// Links the unnamed file `fd` at `path`; fails with EEXIST when something stands there.
bool LinkUnnamed(int fd, const std::string& path) {
    // Linking by descriptor needs a capability that most users lack; /proc serves them.
    static std::atomic<bool> s_bEmptyPathRefused{false};
    if (!s_bEmptyPathRefused) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        if (errno != ENOENT && errno != EPERM) {
            return false;
        }
        s_bEmptyPathRefused = true;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed file `fd` a name beside the target, to rename it from there.
bool NameTemporary(int fd, const std::string& folder, std::string& tempName) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = UniqueName(folder + "/.dorvalex-");
        if (LinkUnnamed(fd, tempName)) {
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    tempName.clear();
    return false;
}

bool Finish(int in, FileDescriptor& out, LeaseResult lease, bool deleteSource,
            const CString& source);

bool Copy(const CString& source, const CString& target, bool deleteSource) {
    // Non-blocking open: a FIFO or device named like a document must not stall the run.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) {
        return false;
    }
    struct stat src {};
    if (::fstat(in.get(), &src) != 0) {
        return false;
    }
    if (!S_ISREG(src.st_mode)) {
        errno = S_ISDIR(src.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    const LeaseResult lease = TakeReadLease(in.get());
    if (lease == LeaseResult::inUse) {
        NoteFileInUse(src.st_dev, src.st_ino);
        errno = EBUSY;
        return false;
    }

    const std::string folder = FolderOf(target.str());
    const mode_t mode = src.st_mode & 07777;
    std::string tempName;
    // Created with the source's bits: where the umask leaves them whole, no chmod is needed.
    FileDescriptor out = OpenTemporary(folder, mode & 0777, tempName);
    if (!out) {
        return false;
    }
    auto fail = [&] {
        const int saved = errno;
        if (!tempName.empty()) {
            ::unlink(tempName.c_str());
        }
        errno = saved;
        return false;
    };
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    // Under the lease nobody can write the source, so its size is final.
    const bool sizeKnown = lease == LeaseResult::held;
    const bool modeComplete = (mode & 07000) == 0 && (mode & ~CreationMask()) == mode;
    if (!CopyData(in.get(), out.get(), src.st_size, sizeKnown) ||
        (!modeComplete && ::fchmod(out.get(), mode) != 0) || ::futimens(out.get(), times) != 0) {
        return fail();
    }
    if (tempName.empty()) {
        // The common case, a target that does not exist yet: the unnamed copy gets the
        // target's name in one step, which fails if anything stands there.
        if (LinkUnnamed(out.get(), target.str())) {
            return Finish(in.get(), out, lease, deleteSource, source);
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    // Something stands under the target's name: it must be another file that may be replaced.
    struct stat dst {};
    if (::stat(target.c_str(), &dst) == 0) {
        errno = 0;
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
            errno = EEXIST;
        } else if (S_ISDIR(dst.st_mode)) {
            errno = EISDIR;
        } else if ((dst.st_mode & 0222) == 0) {
            errno = EACCES;
        }
        if (errno != 0) {
            return fail();
        }
    } else if (errno != ENOENT) {
        return fail();
    }
    if (tempName.empty() && !NameTemporary(out.get(), folder, tempName)) {
        return fail();
    }
    if (::rename(tempName.c_str(), target.c_str()) != 0) {
        return fail();
    }
    return Finish(in.get(), out, lease, deleteSource, source);
}

// After the copy is in place: closes it and, for a move, deletes the source.
bool Finish(int in, FileDescriptor& out, LeaseResult lease, bool deleteSource,
            const CString& source) {
    // Closing the written copy reports late write errors of some file systems; the copy is in
    // place by now, so such an error cannot be undone, only not hidden.
    if (::close(out.release()) != 0) {
        return false;
    }
    if (deleteSource) {
        // A writer that opened the source meanwhile waits for our lease to go; deleting the
        // file under it would lose what it writes, so the file stays for the next run.
        const bool writerWaiting = lease == LeaseResult::held && ::fcntl(in, F_GETLEASE) != F_RDLCK;
        if (!writerWaiting) {
            ::unlink(source.c_str());
        }
    }
    return true;
}

}  // namespace

bool CopyFileReplacing(const CString& source, const CString& target) {
    return Copy(source, target, false);
}

bool CopyFileThenDelete(const CString& source, const CString& target) {
    return Copy(source, target, true);
}

bool DeleteFile(const CString& path) {
    return ::unlink(path.c_str()) == 0;
}
