// SPDX-License-Identifier: GPL-3.0-or-later
// The sort run (10 rules of 3 extensions each) against the floor of what it has to do and
// against what a user would type instead, on sets made afresh for every trial (not timed).
//   move, same file system:   floor = rename(2) over the already-listed files;
//                             shell = per extension find -maxdepth 1 -iname -exec mv -t DEST;
//                             and the rename floor with the in-use check (open, read lease)
//   move, tmpfs to disk:      floor = copy_file_range, one syncfs at the end, unlink
//   copy (COPY), same place:  floor = copy_file_range over the already-listed files
// Usage: bench_sort [DISK_FOLDER] [TRIALS] [SET (small|big)] [CASE (move|across|copy)]
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "core/SortRun.h"
#include "kit/MultiByte.h"

namespace {

constexpr int kRules = 10;
constexpr int kPerRule = 3;

std::string Extension(int e) {
    return "E" + std::to_string(e / 10) + std::to_string(e % 10);
}

class SilentHost : public CSortRunHost {};

struct Layout {
    std::string src;
    std::vector<std::string> dest;                            // per rule
    std::vector<std::pair<std::string, std::string>> listed;  // source, target
};

Layout MakeSet(const std::string& srcRoot, const std::string& destRoot, int files,
               std::size_t bytes) {
    bench::RemoveTree(srcRoot + "/set");
    bench::RemoveTree(destRoot + "/set");
    Layout l;
    ::mkdir((srcRoot + "/set").c_str(), 0755);
    ::mkdir((destRoot + "/set").c_str(), 0755);
    l.src = srcRoot + "/set/in";
    ::mkdir(l.src.c_str(), 0755);
    for (int r = 0; r < kRules; ++r) {
        l.dest.push_back(destRoot + "/set/d" + std::to_string(r));
        ::mkdir(l.dest.back().c_str(), 0755);
    }
    const std::string data(bytes, 'x');
    for (int i = 0; i < files; ++i) {
        const int e = i % (kRules * kPerRule);
        const std::string name = "file" + std::to_string(i) + "." + Extension(e);
        const std::string path = l.src + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(bytes)) {
            std::perror("write");
        }
        ::close(fd);
        l.listed.emplace_back(path, l.dest[static_cast<std::size_t>(e / kPerRule)] + "/" + name);
    }
    ::sync();
    // Old enough that the in-use test without a lease would never hold a file back.
    ::usleep(10000);
    return l;
}

void RenameFloor(const Layout& l) {
    for (const auto& [from, to] : l.listed) {
        ::rename(from.c_str(), to.c_str());
    }
}

// The rename with the in-use check every move needs first: open, read lease, close.
void CheckedRenameFloor(const Layout& l) {
    for (const auto& [from, to] : l.listed) {
        const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fd, F_SETLEASE, F_RDLCK);
        ::rename(from.c_str(), to.c_str());
        ::close(fd);
    }
}

void CopyAll(const Layout& l) {
    for (const auto& [from, to] : l.listed) {
        const int in = ::open(from.c_str(), O_RDONLY);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n = 0;
        while ((n = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0)) > 0) {
        }
        if (n < 0) {  // across file systems of different kinds
            while (::sendfile(out, in, nullptr, 1u << 30) > 0) {
            }
        }
        ::close(in);
        ::close(out);
    }
}

void CopyFlushUnlinkFloor(const Layout& l) {
    CopyAll(l);
    const int fd = ::open(l.dest[0].c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(fd);
    ::close(fd);
    for (const auto& [from, to] : l.listed) {
        ::unlink(from.c_str());
    }
}

void FindAndMove(const Layout& l) {
    for (int e = 0; e < kRules * kPerRule; ++e) {
        const std::string command = "find '" + l.src + "' -maxdepth 1 -type f -iname '*." +
                                    Extension(e) + "' -exec mv -t '" +
                                    l.dest[static_cast<std::size_t>(e / kPerRule)] + "' {} +";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "find/mv failed\n");
        }
    }
}

void SortRun(const Layout& l, bool keep) {
    SilentHost host;
    host.m_strSourceFolder = l.src;
    for (int r = 0; r < kRules; ++r) {
        std::string list;
        for (int k = 0; k < kPerRule; ++k) {
            list += (k ? "," : "") + Extension(r * kPerRule + k);
        }
        host.m_arrExtensions.Add(list);
        host.m_arrDestinations.Add(l.dest[static_cast<std::size_t>(r)]);
    }
    host.m_bKeepOriginals = keep ? TRUE : FALSE;
    host.Run();
}

struct Case {
    const char* name;
    const char* floorName;
    std::string srcPlace, destPlace;
    bool keep;
    std::function<void(const Layout&)> floor;
    bool withShell;
};

}  // namespace

int main(int argc, char** argv) {
    mb::InitLocale();
    const std::string diskBase = argc > 1 ? argv[1] : ".";
    const int trials = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string onlySet = argc > 3 ? argv[3] : "";
    const std::string onlyCase = argc > 4 ? argv[4] : "";
    struct Set {
        const char* label;
        const char* key;
        int files;
        std::size_t bytes;
    } sets[] = {{"20,000 x 4 KiB", "small", 20000, 4096}, {"200 x 8 MiB", "big", 200, 8u << 20}};
    const std::vector<bench::Place> places = bench::Places(diskBase);
    auto root = [&](const std::string& name) {
        for (const bench::Place& p : places) {
            if (p.name == name) {
                return p.root;
            }
        }
        return std::string();
    };
    const std::vector<Case> cases = {
        {"move", "rename", "tmpfs", "tmpfs", false, RenameFloor, true},
        {"move", "rename", "disk", "disk", false, RenameFloor, true},
        {"move", "rename + lease check", "tmpfs", "tmpfs", false, CheckedRenameFloor, false},
        {"move", "rename + lease check", "disk", "disk", false, CheckedRenameFloor, false},
        {"across", "copy+syncfs+unlink", "tmpfs", "disk", false, CopyFlushUnlinkFloor, false},
        {"copy", "copy", "tmpfs", "tmpfs", true, CopyAll, false},
        {"copy", "copy", "disk", "disk", true, CopyAll, false},
    };
    std::printf(
        "| set | what | from -> to | sort run (s) | floor | floor (s) | find -exec mv (s) | "
        "run/floor | run/find |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Set& set : sets) {
        for (const Case& c : cases) {
            if ((!onlySet.empty() && onlySet != set.key) ||
                (!onlyCase.empty() && onlyCase != c.name) || root(c.srcPlace).empty() ||
                root(c.destPlace).empty()) {
                continue;
            }
            std::vector<double> run, floor, shell;
            const int methods = c.withShell ? 3 : 2;
            for (int t = 0; t < trials; ++t) {
                for (int method = 0; method < methods; ++method) {
                    const Layout l =
                        MakeSet(root(c.srcPlace), root(c.destPlace), set.files, set.bytes);
                    const double t0 = bench::Seconds();
                    if (method == 0) {
                        SortRun(l, c.keep);
                    } else if (method == 1) {
                        c.floor(l);
                    } else {
                        FindAndMove(l);
                    }
                    const double dt = bench::Seconds() - t0;
                    (method == 0 ? run : method == 1 ? floor : shell).push_back(dt);
                }
            }
            const double r = bench::Median(run), a = bench::Median(floor);
            if (c.withShell) {
                const double b = bench::Median(shell);
                std::printf("| %s | %s | %s -> %s | %.3f | %s | %.3f | %.3f | %.2f | %.2f |\n",
                            set.label, c.name, c.srcPlace.c_str(), c.destPlace.c_str(), r,
                            c.floorName, a, b, r / a, r / b);
            } else {
                std::printf("| %s | %s | %s -> %s | %.3f | %s | %.3f | - | %.2f | - |\n", set.label,
                            c.name, c.srcPlace.c_str(), c.destPlace.c_str(), r, c.floorName, a,
                            r / a);
            }
            std::fflush(stdout);
        }
    }
    for (const bench::Place& p : places) {
        bench::RemoveTree(p.root + "/set");
        bench::Release(p);
    }
    return 0;
}
