// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/FileIo.h"

#include <unistd.h>
#include <cerrno>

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
