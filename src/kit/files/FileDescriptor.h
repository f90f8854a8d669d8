// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

// Owns one open file descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
    // owner.
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            // The source gives up the descriptor before reset() closes the one held here and takes
            // the new one.
            reset(other.release());
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    // Descriptor 0 is valid, so only negative values, such as the -1 of a failed open, count as
    // empty.
    explicit operator bool() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // After this the caller must close the descriptor; the destructor no longer will.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // `fd` must not be the descriptor already held, which would be closed and then stored.
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};
