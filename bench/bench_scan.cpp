// SPDX-License-Identifier: GPL-3.0-or-later
// Folder scan with the sort run's arguments: nanoseconds per listed entry, median of several
// runs, on tmpfs and on the disk. Usage: bench_scan [DISK_FOLDER] (default: the build folder).
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "BenchUtil.h"
#include "core/FileInfoArray.h"
#include "kit/text/MultiByte.h"

namespace {

// Creates empty files, since a scan needs only their names and metadata; a file that cannot be
// opened is skipped silently.
void MakeFiles(const std::string& folder, int count, const char* extension, int offset) {
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/file" + std::to_string(offset + i) + extension;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// `entries` must equal the number of files in the folder, matching or not: the division uses it,
// not what the scan found. A scan of 0.002 s over 1,000 entries gives 2,000 ns.
double NanosPerEntry(const std::string& folder, int entries, int runs) {
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r) {
        // A new array for each run, built before the clock starts and destroyed after the sample
        // is taken, so neither is timed.
        CFileInfoArray array;
        const double t0 = bench::Seconds();
        array.ScanFolder(folder + "/", "*.PDF", FALSE, SORT_PATH_ASCENDING, FALSE);
        samples.push_back((bench::Seconds() - t0) * 1e9 / entries);
    }
    return bench::Median(samples);
}

}  // namespace

int main(int argc, char** argv) {
    mb::InitLocale();
    const std::string diskBase = argc > 1 ? argv[1] : ".";
    struct Set {
        const char* label;
        int matching, other;
    } sets[] = {{"1,000 matching", 1000, 0},
                {"10,000 matching", 10000, 0},
                {"100,000 matching", 100000, 0},
                {"100,000 other + 100 matching", 100, 100000}};
    std::printf("| folder | place | ns per listed entry (median of 7) |\n|---|---|---|\n");
    // Holds the disk alone when tmpfs cannot be mounted.
    for (const bench::Place& place : bench::Places(diskBase)) {
        for (const Set& set : sets) {
            const std::string folder = place.root + "/scan";
            ::mkdir(folder.c_str(), 0755);
            MakeFiles(folder, set.matching, ".pdf", 0);
            // Numbering continues after the matching files: with 100 of those, file100.txt to
            // file100099.txt.
            MakeFiles(folder, set.other, ".txt", set.matching);
            NanosPerEntry(folder, set.matching + set.other, 1);  // warm the caches
            const double ns = NanosPerEntry(folder, set.matching + set.other, 7);
            std::printf("| %s | %s | %.0f |\n", set.label, place.name.c_str(), ns);
            std::fflush(stdout);
            // The next set reuses this path, and leftovers would add entries its divisor does not
            // count.
            bench::RemoveTree(folder);
        }
        bench::Release(place);
    }
    return 0;
}
