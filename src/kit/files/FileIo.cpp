// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "kit/files/FileDescriptor.h"

// Reads, writes and compares files through raw descriptors, taking care of interrupted calls and
// short transfers. ReadSome may still return fewer bytes than asked, while WriteAll loops until
// everything is out. SameContent opens two paths, settles what it can from their metadata and
// hands the descriptors to SameBytes, which compares them chunk by chunk.
long ReadSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Each pass goes on where the last one stopped: with 10 bytes and a first write of 4, the
        // next asks for 6 from data + 4.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // a device that takes nothing would keep this loop going for ever
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SameBytes(int a, int b, int* error) {
    // Static storage keeps these two 64 KiB buffers off the stack; thread_local keeps comparisons
    // in different threads from overwriting each other.
    static thread_local char bufferA[1 << 16], bufferB[1 << 16];
    auto failed = [&] {
        // Runs straight after the failing pread, while errno is still its own; EIO stands in for 0
        // so that a failure never looks like an answer.
        if (error != nullptr) {
            *error = errno != 0 ? errno : EIO;
        }
        return false;
    };
    if (error != nullptr) {
        *error = 0;
    }
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(a, bufferA, sizeof bufferA, offset);
        if (n < 0) {
            return failed();
        }
        if (n == 0) {
            // The first file has ended, so one more byte from the second tells whether it is
            // longer.
            const ssize_t more = ::pread(b, bufferB, 1, offset);
            return more < 0 ? failed() : more == 0;
        }
        // pread may return less than asked, so the second file is read until it matches the first
        // one's chunk: after 4096 of 65536 bytes, the next call asks for 61440 at offset + 4096.
        for (ssize_t got = 0; got < n;) {
            const ssize_t m =
                ::pread(b, bufferB + got, static_cast<std::size_t>(n - got), offset + got);
            if (m < 0) {
                return failed();
            }
            if (m == 0) {
                return false;  // shorter: another file
            }
            got += m;
        }
        if (std::memcmp(bufferA, bufferB, static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        offset += n;
    }
}

bool SameContent(const std::string& a, const std::string& b, int* error) {
    if (error != nullptr) {
        *error = 0;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOFOLLOW makes a final
    // link fail with ELOOP, handled below.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    FileDescriptor fa(::open(a.c_str(), flags));
    // Saved now, because the second open may overwrite errno.
    const int errorA = errno;
    FileDescriptor fb(::open(b.c_str(), flags));
    const int errorB = errno;
    if (!fa || !fb) {
        // A missing file or a link is an answer; anything else (no access, no descriptor
        // left) leaves the question open.
        const int err = !fa ? errorA : errorB;
        if (error != nullptr && err != ENOENT && err != ELOOP) {
            *error = err;
        }
        return false;
    }
    struct stat sa {};
    struct stat sb {};
    // Asking the descriptors, not the paths, describes the very files that will be read, even if a
    // name is replaced meanwhile.
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return false;
    }
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) {
        return false;
    }
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
        return false;  // one file under two names is no duplicate to remove
    }
    return SameBytes(fa.get(), fb.get(), error);
}
