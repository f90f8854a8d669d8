// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Small helpers shared by the timing programs.
namespace bench {

inline double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User and system time of the process so far, all its threads.
inline double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline void RemoveTree(const std::string& path) {
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
}

// A scratch folder on tmpfs (mounted for the run) or under `diskBase`.
struct Place {
    std::string name;
    std::string root;
    bool mounted = false;
};

inline std::vector<Place> Places(const std::string& diskBase) {
    std::vector<Place> places;
    // One mount point per process: two benchmarks at once would otherwise stack their mounts
    // on one path and work in each other's files.
    std::string tmp = "/tmp/dorvalex-bench-tmpfs-" + std::to_string(::getpid());
    ::mkdir(tmp.c_str(), 0755);
    if (::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=4g") == 0) {
        places.push_back({"tmpfs", tmp, true});
    } else {
        std::fprintf(stderr, "tmpfs not mountable here; disk only\n");
    }
    std::string disk = diskBase + "/dorvalex-bench-disk";
    ::mkdir(disk.c_str(), 0755);
    places.push_back({"disk", disk, false});
    return places;
}

inline void Release(const Place& place) {
    if (place.mounted) {
        ::umount2(place.root.c_str(), MNT_DETACH);
        ::rmdir(place.root.c_str());
    } else {
        RemoveTree(place.root);
    }
}

}  // namespace bench
