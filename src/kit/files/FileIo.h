// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

// read() that carries on after a signal: bytes read, 0 at the end, -1 on an error.
long ReadSome(int fd, char* buffer, std::size_t size);
// Writes all `size` bytes, carrying on after signals and short writes. False with errno set
// on an error, also when write() makes no progress (errno EIO), rather than trying for ever.
bool WriteAll(int fd, const char* data, std::size_t size);
// Whether two open files hold the same bytes, read from their start with pread (their offsets
// stay); false when either cannot be read, with the cause in `error` where given (0 when the
// answer is a real one): a file that cannot be read is not a different file.
bool SameBytes(int a, int b, int* error = nullptr);
// Whether two regular files hold the same bytes: never through a symbolic link, never one
// file under two names. False when either cannot be opened or read, with the cause in `error`
// where given (a missing file or a link is an answer, no error).
bool SameContent(const std::string& a, const std::string& b, int* error = nullptr);
