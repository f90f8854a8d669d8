// The sort run moving files by 10 rules of 3 extensions each into destinations on the same file
// system, against (a) the floor: copy_file_range and unlink on the already-listed files, and
// (b) what a user would type instead: find -exec cp -p per extension, then removing the sources.
// Usage: bench_sort [DISK_FOLDER] [TRIALS] [SET (small|big)] [PLACE (tmpfs|disk)]
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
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

class SilentHost : public CSortRunHost {
public:
    BOOL UpdateData(BOOL) override { return TRUE; }
    int MessageBox(const CString&, const CString&, unsigned) override { return 0; }
    void EndDialog(int) override {}
};

struct Layout {
    std::string src;
    std::vector<std::string> dest;                            // per rule
    std::vector<std::pair<std::string, std::string>> listed;  // source, target
};

Layout MakeSet(const std::string& root, int files, std::size_t bytes) {
    bench::RemoveTree(root + "/set");
    Layout l;
    ::mkdir((root + "/set").c_str(), 0755);
    l.src = root + "/set/in";
    ::mkdir(l.src.c_str(), 0755);
    for (int r = 0; r < kRules; ++r) {
        l.dest.push_back(root + "/set/d" + std::to_string(r));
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
    return l;
}

void Floor(const Layout& l) {
    for (const auto& [from, to] : l.listed) {
        const int in = ::open(from.c_str(), O_RDONLY);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        while (::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0) > 0) {
        }
        ::close(in);
        ::close(out);
        ::unlink(from.c_str());
    }
}

void FindAndCopy(const Layout& l) {
    for (int e = 0; e < kRules * kPerRule; ++e) {
        const std::string ext = Extension(e);
        const std::string& dest = l.dest[static_cast<std::size_t>(e / kPerRule)];
        const std::string find = "find '" + l.src + "' -maxdepth 1 -type f -iname '*." + ext + "'";
        const std::string command =
            find + " -exec cp -p -t '" + dest + "' {} + && " + find + " -delete";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "find/cp failed\n");
        }
    }
}

void SortRun(const Layout& l) {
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
    host.m_bAutoMode = TRUE;
    host.OnBnClickedExecute();
}

}  // namespace

int main(int argc, char** argv) {
    mb::InitLocale();
    const std::string diskBase = argc > 1 ? argv[1] : ".";
    const int trials = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string onlySet = argc > 3 ? argv[3] : "";
    const std::string onlyPlace = argc > 4 ? argv[4] : "";
    struct Set {
        const char* label;
        int files;
        std::size_t bytes;
    } sets[] = {{"20,000 x 4 KiB", 20000, 4096}, {"200 x 8 MiB", 200, 8u << 20}};
    std::printf(
        "| set | place | sort run (s) | (a) floor (s) | (b) find+cp (s) | run/(a) | run/(b) |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const bench::Place& place : bench::Places(diskBase)) {
        for (const Set& set : sets) {
            if ((!onlySet.empty() && onlySet != (set.files > 1000 ? "small" : "big")) ||
                (!onlyPlace.empty() && onlyPlace != place.name)) {
                continue;
            }
            std::vector<double> run, floor, shell;
            for (int t = 0; t < trials; ++t) {
                for (int method = 0; method < 3; ++method) {
                    const Layout l = MakeSet(place.root, set.files, set.bytes);
                    const double t0 = bench::Seconds();
                    if (method == 0) {
                        SortRun(l);
                    } else if (method == 1) {
                        Floor(l);
                    } else {
                        FindAndCopy(l);
                    }
                    const double dt = bench::Seconds() - t0;
                    (method == 0 ? run : method == 1 ? floor : shell).push_back(dt);
                }
            }
            const double r = bench::Median(run), a = bench::Median(floor), b = bench::Median(shell);
            std::printf("| %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f |\n", set.label,
                        place.name.c_str(), r, a, b, r / a, r / b);
            std::fflush(stdout);
            bench::RemoveTree(place.root + "/set");
        }
        bench::Release(place);
    }
    return 0;
}
