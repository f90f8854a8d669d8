// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/TemporaryNames.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <random>

#include "kit/files/Paths.h"

namespace {

// Builds temporary names, recognises them and creates files under them; the first two must agree
// on length, alphabet and both ends. CreateTemporaryFile draws from TemporaryNameIn until a name
// is free, while IsTemporaryName judges the shape alone and never looks at the disk.
constexpr std::size_t kRandomLength = 8;
constexpr std::string_view kTemporarySuffix = ".tmp";

}  // namespace

std::string TemporaryNameIn(const std::string& folder) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    // A child forked from this thread would otherwise make the very names its parent makes.
    static thread_local pid_t seededIn = ::getpid();
    if (seededIn != ::getpid()) {
        seededIn = ::getpid();
        generator.seed(std::random_device{}());
    }
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder;
    // An empty folder gives a bare name, relative to the working directory.
    if (!name.empty() && name.back() != kPathSeparator) {
        name += kPathSeparator;
    }
    name += kTemporaryPrefix;
    std::uint64_t bits = generator();
    // Base-36 digits, lowest first: 37 would give "bbaaaaaa".
    for (std::size_t i = 0; i < kRandomLength; ++i, bits /= 36) {
        name += kDigits[bits % 36];
    }
    return name += kTemporarySuffix;
}

bool IsTemporaryName(std::string_view name) {
    // Exactly 10 + 8 + 4 = 22 characters, so prefix and suffix cannot overlap.
    if (name.size() != kTemporaryPrefix.size() + kRandomLength + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    for (const char c : name.substr(kTemporaryPrefix.size(), kRandomLength)) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

FileDescriptor CreateTemporaryFile(const std::string& folder, unsigned mode, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = TemporaryNameIn(folder);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a taken name is worth another draw; other errors go straight to the caller.
        if (fd >= 0 || errno != EEXIST) {
            return FileDescriptor(fd);
        }
    }
    // errno is still EEXIST from the last try.
    return FileDescriptor(-1);
}
