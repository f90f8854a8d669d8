// SPDX-License-Identifier: GPL-3.0-or-later
// The tool on a FUSE folder, and its watch's stop during a storm of new files.
//   move on bindfs:  2,000 files of 4 KiB moved within one bindfs mount (a FUSE folder that
//                    refuses RENAME_NOREPLACE, as a share does) by `dorvalex-cli --no-history`
//                    and by the default, recorded run, against `mv -t DEST *.pdf` on the same
//                    mount. The files are made, then left to settle (not timed): a file changed
//                    within the settle time stays for a later run.
//   stop in a storm: `dorvalex-cli --watch` on a tmpfs folder while one process (as an unpacker
//                    would), then as many processes as there are cores, create files there as
//                    fast as they can (the queue of events overflows again and again); the time
//                    from SIGTERM to the tool's end. The watch thread runs at idle priority: with
//                    every core taken by the storm it gets little time.
// Usage: bench_share [DISK_FOLDER] [TRIALS] [CASE (move|storm)]
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"

namespace {

int Run(const std::string& command) {
    return std::system(command.c_str());
}

// `count` files of 4 KiB named fN.pdf in `folder`.
void MakeFiles(const std::string& folder, int count) {
    const std::string data(4096, 'x');
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/f" + std::to_string(i) + ".pdf";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != 4096) {
            std::perror("write");
        }
        ::close(fd);
    }
}

// A command's wall time, in seconds.
double Timed(const std::string& command) {
    const double t0 = bench::Seconds();
    if (Run(command) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    }
    return bench::Seconds() - t0;
}

void MoveOnBindfs(const std::string& base, int trials) {
    const std::string lower = base + "/lower", share = base + "/share";
    bench::RemoveTree(lower);
    ::mkdir(lower.c_str(), 0755);
    ::mkdir(share.c_str(), 0755);
    if (Run("bindfs '" + lower + "' '" + share + "'") != 0) {
        std::fprintf(stderr, "bindfs cannot mount here: no figures for the move\n");
        return;
    }
    const std::string rules = base + "/rules.tq";
    FILE* f = std::fopen(rules.c_str(), "w");
    std::fprintf(f, "{PDF}{%s/out}\r\n", share.c_str());
    std::fclose(f);
    const std::string history = base + "/history.sqlite3";
    const std::string tool = std::string(DORVALEX_CLI) + " -q --rules='" + rules + "' ";
    struct Method {
        const char* name;
        std::string command;
        std::vector<double> times;
    } methods[] = {
        {"mv -t out *.pdf", "cd '" + share + "/in' && mv -t ../out -- *.pdf", {}},
        {"dorvalex-cli --no-history", tool + "--no-history '" + share + "/in'", {}},
        {"dorvalex-cli (history recorded)",
         "DORVALEX_HISTORY='" + history + "' " + tool + "'" + share + "/in'",
         {}},
    };
    for (int t = 0; t < trials; ++t) {
        for (Method& m : methods) {
            bench::RemoveTree(lower + "/in");
            bench::RemoveTree(lower + "/out");
            ::mkdir((lower + "/in").c_str(), 0755);
            ::mkdir((lower + "/out").c_str(), 0755);
            MakeFiles(lower + "/in", 2000);
            // Every file older than the settle time, so none is taken to be still written.
            std::this_thread::sleep_for(std::chrono::milliseconds(3200));
            m.times.push_back(Timed(m.command));
        }
    }
    const double mv = bench::Median(methods[0].times);
    std::printf("| what | median (s) | ratio to mv |\n|---|---|---|\n");
    for (const Method& m : methods) {
        const double median = bench::Median(m.times);
        std::printf("| %s | %.3f | %.2f |\n", m.name, median, median / mv);
    }
    ::umount2(share.c_str(), 0);
    bench::RemoveTree(lower);
    std::fflush(stdout);
}

// Processes that create empty files in `folder` until killed.
std::vector<pid_t> StartStorm(const std::string& folder, int writers) {
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (long i = 0;; ++i) {
                const std::string path =
                    folder + "/w" + std::to_string(w) + "-" + std::to_string(i) + ".dat";
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
        pids.push_back(pid);
    }
    return pids;
}

// The time from SIGTERM to the end of a watch on `tmp` during a storm of `writers` processes.
double StopDuringStorm(const std::string& tmp, const std::string& rules, int writers) {
    bench::RemoveTree(tmp + "/in");
    bench::RemoveTree(tmp + "/out");
    ::mkdir((tmp + "/in").c_str(), 0755);
    ::mkdir((tmp + "/out").c_str(), 0755);
    const pid_t watch = ::fork();
    if (watch == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(DORVALEX_CLI, DORVALEX_CLI, "--watch", "--no-history", "-q",
                ("--rules=" + rules).c_str(), (tmp + "/in").c_str(), nullptr);
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<pid_t> storm = StartStorm(tmp + "/in", writers);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double t0 = bench::Seconds();
    ::kill(watch, SIGTERM);
    ::waitpid(watch, nullptr, 0);
    const double stop = bench::Seconds() - t0;
    for (const pid_t pid : storm) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return stop;
}

void StopInAStorm(const std::string& base, int trials) {
    const std::string tmp = base + "/storm";
    ::mkdir(tmp.c_str(), 0755);
    if (::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=1g,nr_inodes=4m") != 0) {
        std::fprintf(stderr, "tmpfs not mountable here: no figures for the storm\n");
        return;
    }
    const std::string rules = tmp + "/rules.tq";
    FILE* f = std::fopen(rules.c_str(), "w");
    std::fprintf(f, "{DAT}{%s/out}\r\n", tmp.c_str());
    std::fclose(f);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf(
        "\n| stop during a storm of new files | median (s) | longest (s) | trials |\n"
        "|---|---|---|---|\n");
    for (const int writers : {1, cores}) {
        std::vector<double> stops;
        for (int t = 0; t < trials; ++t) {
            stops.push_back(StopDuringStorm(tmp, rules, writers));
        }
        std::printf(
            "| SIGTERM to the end of dorvalex-cli --watch, %d writing %s | %.3f | %.3f | "
            "%d |\n",
            writers, writers == 1 ? "process" : "processes", bench::Median(stops),
            *std::max_element(stops.begin(), stops.end()), trials);
        std::fflush(stdout);
    }
    ::umount2(tmp.c_str(), MNT_DETACH);
    ::rmdir(tmp.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    char* const absolute = ::realpath(argc > 1 ? argv[1] : ".", nullptr);
    const std::string diskBase = absolute != nullptr ? absolute : ".";
    std::free(absolute);
    const int trials = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string base = diskBase + "/dorvalex-bench-share-" + std::to_string(::getpid());
    ::mkdir(base.c_str(), 0755);
    if (only.empty() || only == "move") {
        MoveOnBindfs(base, trials);
    }
    if (only.empty() || only == "storm") {
        StopInAStorm(base, trials);
    }
    bench::RemoveTree(base);
    return 0;
}
