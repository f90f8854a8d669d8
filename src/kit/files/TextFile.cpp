// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/files/FileDescriptor.h"
#include "kit/files/FileIo.h"
#include "kit/files/Paths.h"
#include "kit/files/TemporaryNames.h"

namespace {

bool ReadAll(int fd, std::string& out) {
    char buffer[1 << 16];
    for (;;) {
        const long n = ReadSome(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return n == 0;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The file a path finally names: a chain of symbolic links is followed to its end, so the
// replacement lands where the link points. A dangling link names its missing target.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) {
            return current;
        }
        target[n] = '\0';
        if (target[0] == kPathSeparator) {
            current = target;
        } else {
            const std::size_t slash = current.rfind(kPathSeparator);
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                      target;
        }
    }
    return current;
}

// Each "\n" as CR LF.
std::string WithCrLf(const std::string& text) {
    std::string disk;
    disk.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') {
            disk += '\r';
        }
        disk += c;
    }
    return disk;
}

// A folder as a person would recognise it in a message: its absolute path.
std::string AbsoluteFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

// Truncates and rewrites `target` where it stands: only where no temporary file can be made.
bool WriteInPlace(const std::string& target, const std::string& disk, const CString& path,
                  CFileException& error) {
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || !WriteAll(fd.get(), disk.data(), disk.size()) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
        error.Set(errno, path);
        return false;
    }
    return true;
}

}  // namespace

bool ReadTextLines(const CString& path, std::vector<CString>& lines, CFileException& error) {
    // Non-blocking, so that a FIFO in the rules file's place cannot stall the program.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        error.Set(errno, path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error.Set(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
        return false;
    }
    std::string data;
    if (!ReadAll(fd.get(), data)) {
        error.Set(errno, path);
        return false;
    }
    const std::size_t eof = data.find('\x1a');
    if (eof != std::string::npos) {
        data.resize(eof);
    }
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) {
            end = data.size();
        }
        std::size_t lineEnd = end;
        if (!last && lineEnd > start && data[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        lines.emplace_back(data.data() + start, lineEnd - start);
        start = end + 1;
    }
    return true;
}

bool WriteTextFileAtomically(const CString& path, const CString& text, CFileException& error) {
    const std::string target = ResolveLinks(path.str());
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (S_ISDIR(old.st_mode) || (old.st_mode & 0222) == 0)) {
        error.Set(EACCES, path);
        return false;
    }

    const std::size_t slash = target.rfind(kPathSeparator);
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string disk = WithCrLf(text.str());
    std::string temp;
    FileDescriptor fd = CreateTemporaryFile(folder, 0666, temp);
    if (!fd) {
        const int refused = errno;
        if (exists && (refused == EACCES || refused == EPERM)) {
            // The folder takes no new file, but the file itself may be writable: write it in
            // place, as a save library's direct-write fallback does.
            return WriteInPlace(target, disk, path, error);
        }
        error.Set(refused, exists ? path : CString(AbsoluteFolder(folder)));
        return false;
    }
    auto fail = [&](int osError) {
        ::unlink(temp.c_str());
        error.Set(osError, path);
        return false;
    };

    if (exists) {
        // The owner first (where we may: root), since a change of owner clears set-ID bits.
        [[maybe_unused]] const int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
            return fail(errno);
        }
    }

    if (!WriteAll(fd.get(), disk.data(), disk.size()) || ::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (::close(fd.release()) != 0) {
        return fail(errno);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(errno);
    }
    // Make the rename itself durable.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
    return true;
}
