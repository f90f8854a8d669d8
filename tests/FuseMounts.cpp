// SPDX-License-Identifier: GPL-3.0-or-later
// The FUSE file systems that tests sort on, mounted and always unmounted by their TempFolder.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "TempFolder.h"

namespace {

bool HasProgram(const std::string& program) {
    return RunQuietly({"sh", "-c", "command -v " + program}) == 0;
}

// Why FUSE cannot be used here, or the empty text.
std::string FuseMissing() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "no usable /dev/fuse here";
    }
    return std::string();
}

// Whether a FUSE file system is mounted at `at`.
bool FuseMountedAt(const std::string& at) {
    struct statfs fs {};
    return ::statfs(at.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x65735546UL;
}

}  // namespace

std::string TempFolder::MountBindfs(const std::string& lower, const std::string& at) {
    if (std::string missing = FuseMissing(); !missing.empty()) {
        return missing;
    }
    if (!HasProgram("bindfs")) {
        return "bindfs is not installed (scripts/deps.sh test)";
    }
    MakeFolder(at);
    // A folder that holds files takes a FUSE mount only when told so with libfuse 2 (Debian
    // 12); libfuse 3 takes it as it is and knows no such option.
    if ((RunQuietly({"bindfs", lower, at}) != 0 &&
         RunQuietly({"bindfs", "-o", "nonempty", lower, at}) != 0) ||
        !FuseMountedAt(at)) {
        return "bindfs cannot mount here";
    }
    m_mounts.push_back({at, ""});
    return std::string();
}

std::string TempFolder::MountFat(const std::string& at, std::size_t bytes) {
    if (std::string missing = FuseMissing(); !missing.empty()) {
        return missing;
    }
    // The package's program is fusefat in Debian 12 and fusefatfs in Debian 13.
    const std::string program = HasProgram("fusefatfs") ? "fusefatfs" : "fusefat";
    if (!HasProgram(program) || !HasProgram("mkfs.fat")) {
        return "fusefat or mkfs.fat (dosfstools) is not installed (scripts/deps.sh test)";
    }
    const std::string image = at + ".img";
    MakeFolder(at);
    WriteFile(image, "");
    if (::truncate(image.c_str(), static_cast<off_t>(bytes)) != 0 ||
        RunQuietly({"mkfs.fat", image}) != 0) {
        return "cannot make a FAT image";
    }
    if (RunQuietly({program, "-o", "rw+", image, at}) != 0 || !FuseMountedAt(at)) {
        return program + " cannot mount here";
    }
    m_mounts.push_back({at, ""});
    return std::string();
}

std::string TempFolder::MountExfat(const std::string& at, std::size_t bytes) {
    if (std::string missing = FuseMissing(); !missing.empty()) {
        return missing;
    }
    if (!HasProgram("mount.exfat-fuse") || !HasProgram("mkfs.exfat") || !HasProgram("losetup")) {
        return "exfat-fuse, mkfs.exfat (exfatprogs) or losetup is not installed "
               "(scripts/deps.sh test)";
    }
    const std::string image = at + ".img";
    MakeFolder(at);
    WriteFile(image, "");
    if (::truncate(image.c_str(), static_cast<off_t>(bytes)) != 0 ||
        RunQuietly({"mkfs.exfat", image}) != 0) {
        return "cannot make an exFAT image";
    }
    // exfat-fuse run by root wants a block device: the image is given one.
    const std::string device = *this / "loop-device";
    if (RunQuietly({"sh", "-c", "losetup -f --show '" + image + "' > '" + device + "'"}) != 0) {
        return "no loop device here";
    }
    std::string loop = ReadFile(device);
    loop.erase(std::remove(loop.begin(), loop.end(), '\n'), loop.end());
    if (RunQuietly({"mount.exfat-fuse", loop, at}) != 0 || !FuseMountedAt(at)) {
        RunQuietly({"losetup", "-d", loop});
        return "exfat-fuse cannot mount here";
    }
    m_mounts.push_back({at, loop});
    return std::string();
}
