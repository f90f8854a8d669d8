// SPDX-License-Identifier: GPL-3.0-or-later
// A long watch under a steady stream of files: runs `dorvalex-cli --watch` on a folder, makes
// RATE files per second in it (every tenth in a subfolder made and removed as it goes), takes
// away what arrives at the destination, and samples the watch's resident memory, CPU time,
// open descriptors and inotify watches. Reports the samples, CPU per change and memory growth
// in the first and last five minutes, and whether every file arrived.
// Usage: bench_soak DORVALEX_CLI [WORK_FOLDER] [MINUTES] [RATE]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"

namespace {

struct Sample {
    double at = 0;  // seconds since the start
    long rssKiB = 0;
    double cpu = 0;  // user + system seconds of the watch
    int fds = 0;
    int watches = 0;
    long made = 0;
    long arrived = 0;
};

long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value) {
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // After the name: state and ten more fields, then user and system time in ticks.
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) {
        fields >> skip;
    }
    unsigned long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Open descriptors, and inotify watches over all of them.
void Descriptors(pid_t pid, int& fds, int& watches) {
    fds = watches = 0;
    const std::string base = "/proc/" + std::to_string(pid) + "/fdinfo/";
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        ++fds;
        std::ifstream info(base + e->d_name);
        std::string line;
        while (std::getline(info, line)) {
            watches += line.compare(0, 11, "inotify wd:") == 0;
        }
    }
    ::closedir(d);
}

// Removes what arrived at `folder`; how many files that was.
long TakeArrivals(const std::string& folder) {
    long n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.' && ::unlink((folder + "/" + e->d_name).c_str()) == 0) {
                ++n;
            }
        }
        ::closedir(d);
    }
    return n;
}

void Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

pid_t StartWatch(const std::string& cli, const std::string& root) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(root.c_str()) != 0) {
            ::_exit(127);
        }
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open("watch.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execl(cli.c_str(), cli.c_str(), "--watch", "-q", "in", nullptr);
        ::_exit(127);
    }
    return pid;
}

void Report(const std::vector<Sample>& samples, double window) {
    std::printf(
        "| minute | RSS (KiB) | CPU (s) | descriptors | watches | files made | arrived |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Sample& s : samples) {
        if (static_cast<long>(s.at) % 60 < 10) {
            std::printf("| %.0f | %ld | %.2f | %d | %d | %ld | %ld |\n", s.at / 60, s.rssKiB, s.cpu,
                        s.fds, s.watches, s.made, s.arrived);
        }
    }
    const Sample& last = samples.back();
    const auto at = [&](double t) {
        for (const Sample& s : samples) {
            if (s.at >= t) {
                return s;
            }
        }
        return last;
    };
    const Sample a0 = samples.front(), a1 = at(window), b0 = at(last.at - window);
    const auto perChange = [](const Sample& x, const Sample& y) {
        return (y.cpu - x.cpu) / static_cast<double>(std::max(1L, y.made - x.made)) * 1e6;
    };
    std::printf("\nCPU per file: first %.0f s %.1f us, last %.0f s %.1f us\n", window,
                perChange(a0, a1), window, perChange(b0, last));
    std::printf("RSS: first %.0f s %ld -> %ld KiB, last %.0f s %ld -> %ld KiB\n", window, a0.rssKiB,
                a1.rssKiB, window, b0.rssKiB, last.rssKiB);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_soak DORVALEX_CLI [WORK_FOLDER] [MINUTES] [RATE]\n");
        return 2;
    }
    char resolved[PATH_MAX];
    const std::string cli = ::realpath(argv[1], resolved) != nullptr ? resolved : argv[1];
    const std::string root = std::string(argc > 2 ? argv[2] : ".") + "/dorvalex-bench-soak";
    const double seconds = (argc > 3 ? std::atof(argv[3]) : 30) * 60;
    const int rate = argc > 4 ? std::atoi(argv[4]) : 300;
    bench::RemoveTree(root);
    for (const char* sub : {"", "/in", "/in/sub", "/out"}) {
        ::mkdir((root + sub).c_str(), 0755);
    }
    std::ofstream(root + "/CONFIG.TQ") << "{PDF}{" << root << "/out}\r\n";
    const pid_t watch = StartWatch(cli, root);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<Sample> samples;
    const double start = bench::Seconds();
    long made = 0, arrived = 0;
    double nextSample = 0;
    const auto tick = std::chrono::microseconds(1000000 / rate);
    auto due = std::chrono::steady_clock::now();
    for (double now = 0; now < seconds; now = bench::Seconds() - start) {
        if (now >= nextSample) {
            arrived += TakeArrivals(root + "/out");
            Sample s{now, RssKiB(watch), CpuSeconds(watch), 0, 0, made, arrived};
            Descriptors(watch, s.fds, s.watches);
            samples.push_back(s);
            nextSample += 10;
        }
        // Every tenth change is a subfolder made or removed, so watches come and go too.
        if (made % 10 == 9) {
            const std::string sub = root + "/in/sub/d" + std::to_string(made / 10 % 50);
            if (::mkdir(sub.c_str(), 0755) != 0) {
                ::rmdir(sub.c_str());
            }
        }
        Touch(root + "/in/f" + std::to_string(made) + ".pdf");
        ++made;
        due += tick;
        std::this_thread::sleep_until(due);
    }
    // The last files settle, then the watch stops.
    for (int i = 0; i < 100 && arrived < made; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        arrived += TakeArrivals(root + "/out");
    }
    Sample end{bench::Seconds() - start, RssKiB(watch), CpuSeconds(watch), 0, 0, made, arrived};
    Descriptors(watch, end.fds, end.watches);
    samples.push_back(end);
    ::kill(watch, SIGTERM);
    int status = 0;
    ::waitpid(watch, &status, 0);
    Report(samples, std::min(300.0, seconds / 4));
    std::printf("files: %ld made, %ld arrived, %ld lost; watch exit status %d\n", made, arrived,
                made - arrived, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    bench::RemoveTree(root);
    return 0;
}
