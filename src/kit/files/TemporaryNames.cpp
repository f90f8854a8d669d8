// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/FileDescriptor.h"

#include <fcntl.h>
#include <cerrno>
#include <random>

std::string UniqueName(const std::string& prefix) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = prefix;
    std::uint64_t bits = generator();
    for (int i = 0; i < 8; ++i, bits /= 36) {
        name += kDigits[bits % 36];
    }
    return name + ".tmp";
}

bool IsTemporaryName(std::string_view name) {
    constexpr std::size_t kTail = 13;  // "-" or ".", eight letters or digits, ".tmp"
    if (name.size() < kTail + 1 || name.front() != '.' || !name.ends_with(".tmp")) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - kTail);
    if (tail[0] != '-' && tail[0] != '.') {
        return false;
    }
    for (std::size_t i = 1; i <= 8; ++i) {
        const char c = tail[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

FileDescriptor CreateUniqueFile(const std::string& prefix, unsigned mode, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = UniqueName(prefix);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return FileDescriptor(fd);
        }
    }
    return FileDescriptor(-1);
}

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
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
