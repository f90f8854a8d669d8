// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>
#include <cstddef>
#include <string>
#include <string_view>

// Owns one open file descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    explicit operator bool() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Creates a new file named `prefix` followed by a random suffix, exclusively, with `mode` less
// the umask. On success `name` holds the path; on failure errno tells why.
FileDescriptor CreateUniqueFile(const std::string& prefix, unsigned mode, std::string& name);

// `prefix` followed by eight random letters or digits and ".tmp".
std::string UniqueName(const std::string& prefix);
// Whether a file name is one of the program's temporaries: a dot first, then a UniqueName
// ending (a "-" or "." before the eight letters or digits).
bool IsTemporaryName(std::string_view name);

// read() that carries on after a signal: bytes read, 0 at the end, -1 on an error.
long ReadSome(int fd, char* buffer, std::size_t size);
// Writes all `size` bytes, carrying on after signals and short writes.
bool WriteAll(int fd, const char* data, std::size_t size);
