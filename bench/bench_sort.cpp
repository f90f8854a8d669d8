// SPDX-License-Identifier: GPL-3.0-or-later
// The sort run (10 rules of 3 extensions each) against the floor of what it has to do and
// against what a user would type instead, on sets made afresh for every trial (not timed).
//   move, same file system:   floors = rename(2) over the already-listed files, and that loop
//                             with the in-use check (open, read lease, close);
//                             shells = per extension find -maxdepth 1 -iname -exec mv -t DEST,
//                             and per rule mv -t DEST *.EXT..., then sync
//   move, tmpfs to disk:      floor = copy_file_range, one syncfs at the end, unlink;
//                             shells = mv + sync, rsync -a --remove-source-files + sync
//   history, same file system: the move without and with its history recorded, the history on
//                             the disk as by default: a new one, and one holding 1,000,000 files
//                             (run/it below 1 is the cost of recording: 0.95 is 5%)
//   undo:                     the undo of a recorded move against that move
//   copy (COPY), same place:  floor = copy_file_range over the already-listed files;
//                             shells = cp -p, rsync -a
// A missing rsync leaves its rows out. The 200,000-file set runs the move's floors only.
// Usage: bench_sort [DISK_FOLDER] [TRIALS] [SET (small|many|big)]
//                   [CASE (move|across|history|copy|undo)]
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "HistoryFill.h"
#include "core/SortRun.h"
#include "history/Recorder.h"
#include "history/Undo.h"
#include "kit/text/MultiByte.h"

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

// Replaces every `from` in `text` by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// What a user would type instead: `command` run once per rule in the source folder, with DEST
// the rule's folder and GLOBS its patterns (*.E00 *.E01 *.E02); then `then` once.
void Shell(const Layout& l, const std::string& command, const std::string& then = "") {
    for (int r = 0; r < kRules; ++r) {
        std::string globs;
        for (int k = 0; k < kPerRule; ++k) {
            globs += " *." + Extension(r * kPerRule + k);
        }
        const std::string line =
            "cd '" + l.src + "' && " +
            Replaced(Replaced(command, "DEST", "'" + l.dest[static_cast<std::size_t>(r)] + "'"),
                     "GLOBS", globs.substr(1));
        if (std::system(line.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", line.c_str());
        }
    }
    if (!then.empty() && std::system(then.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", then.c_str());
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

void MoveAndSync(const Layout& l) {
    Shell(l, "mv -t DEST -- GLOBS", "sync");
}

void CopyKeepingMode(const Layout& l) {
    Shell(l, "cp -p -t DEST -- GLOBS");
}

void Rsync(const Layout& l) {
    Shell(l, "rsync -a -- GLOBS DEST/");
}

void RsyncMoveAndSync(const Layout& l) {
    Shell(l, "rsync -a --remove-source-files -- GLOBS DEST/", "sync");
}

void SortRun(const Layout& l, bool keep, history::Recorder* recorder = nullptr) {
    SilentHost host;
    host.m_pRecorder = recorder;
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

// Where the history lives, as by default: on the disk (whatever folders are sorted).
std::string g_historyFolder;
// A history that holds this many files already, filled once, copied before each trial.
constexpr long kFullHistoryFiles = 1000000;

std::string HistoryPath() {
    return g_historyFolder + "/history.sqlite3";
}

void RemoveHistory() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ::unlink((HistoryPath() + suffix).c_str());
    }
}

std::string FullHistoryPath() {
    return g_historyFolder + "/history-full.sqlite3";
}

// Fills the full history once (about 4 s), unless a file of it is there.
void MakeFullHistory() {
    struct stat st {};
    if (::stat(FullHistoryPath().c_str(), &st) == 0) {
        return;
    }
    {
        history::Store store(FullHistoryPath(), true);
        bench::FillHistory(store, kFullHistoryFiles);
        store.db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ::sync();
}

// The move, recorded in the history at HistoryPath(); the recorder, for an undo after.
void SortRunRecorded(const Layout& l, history::Recorder* kept = nullptr) {
    history::Recorder recorder({true, HistoryPath(), 90}, [](const std::string& w) {
        std::fprintf(stderr, "history: %s\n", w.c_str());
    });
    SortRun(l, false, kept != nullptr ? kept : &recorder);
}

void NewHistory() {
    RemoveHistory();
}

// The full history copied to HistoryPath(), flushed, so no trial meets another's writes.
void FullHistory() {
    RemoveHistory();
    const std::string command = "cp '" + FullHistoryPath() + "' '" + HistoryPath() + "' && sync";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot copy the full history\n");
    }
}

using Method = std::function<void(const Layout&)>;

struct Against {
    const char* name;
    Method method;
    bool shell;  // a command a user would type: left out of the 200,000-file set
    std::function<void()> prepare = {};  // before each trial, not timed
};

struct Case {
    const char* name;
    std::string srcPlace, destPlace;
    bool keep;
    std::vector<Against> against;
};

bool HaveRsync() {
    return std::system("command -v rsync >/dev/null 2>&1") == 0;
}

std::vector<Case> Cases() {
    const Against rename{"rename", RenameFloor, false};
    const Against checked{"rename + lease check", CheckedRenameFloor, false};
    const Against find{"find -exec mv", FindAndMove, true};
    const Against mvSync{"mv + sync", MoveAndSync, true};
    std::vector<Against> across{{"copy+syncfs+unlink", CopyFlushUnlinkFloor, false}, mvSync};
    std::vector<Against> copy{{"copy", CopyAll, false}, {"cp -p", CopyKeepingMode, true}};
    if (HaveRsync()) {
        across.push_back({"rsync -a --remove-source-files + sync", RsyncMoveAndSync, true});
        copy.push_back({"rsync -a", Rsync, true});
    } else {
        std::fprintf(stderr, "rsync not installed: its figures are left out\n");
    }
    return {
        {"move", "tmpfs", "tmpfs", false, {rename, checked, find, mvSync}},
        {"move", "disk", "disk", false, {rename, checked, find, mvSync}},
        {"across", "tmpfs", "disk", false, across},
        {"history",
         "tmpfs",
         "tmpfs",
         false,
         {{"recording into a new history on disk", [](const Layout& l) { SortRunRecorded(l); },
           false, NewHistory},
          {"recording into a history of 1,000,000 files on disk",
           [](const Layout& l) { SortRunRecorded(l); }, false, FullHistory}}},
        {"history",
         "disk",
         "disk",
         false,
         {{"recording into a new history on disk", [](const Layout& l) { SortRunRecorded(l); },
           false, NewHistory},
          {"recording into a history of 1,000,000 files on disk",
           [](const Layout& l) { SortRunRecorded(l); }, false, FullHistory}}},
        {"copy", "tmpfs", "tmpfs", true, copy},
        {"copy", "disk", "disk", true, copy},
    };
}

struct Set {
    const char* label;
    const char* key;
    int files;
    std::size_t bytes;
    bool moveOnly;  // the large count matters for the move, and the shells would take minutes
};

// One case on one set: the methods alternate within each trial, each on a fresh set.
void Measure(const Set& set, const Case& c, const std::string& srcRoot, const std::string& destRoot,
             int trials) {
    std::vector<const Against*> against;
    for (const Against& a : c.against) {
        if (!(set.moveOnly && a.shell)) {
            against.push_back(&a);
        }
    }
    std::vector<std::vector<double>> times(against.size() + 1), cpu(against.size() + 1);
    for (int t = 0; t < trials; ++t) {
        for (std::size_t m = 0; m < times.size(); ++m) {
            const Layout l = MakeSet(srcRoot, destRoot, set.files, set.bytes);
            if (m > 0 && against[m - 1]->prepare) {
                against[m - 1]->prepare();
            }
            const double t0 = bench::Seconds();
            const double c0 = bench::CpuSeconds();
            if (m == 0) {
                SortRun(l, c.keep);
            } else {
                against[m - 1]->method(l);
            }
            times[m].push_back(bench::Seconds() - t0);
            cpu[m].push_back(bench::CpuSeconds() - c0);
        }
    }
    const double run = bench::Median(times[0]);
    for (std::size_t m = 1; m < times.size(); ++m) {
        const double other = bench::Median(times[m]);
        std::printf("| %s | %s | %s -> %s | %.3f | %s | %.3f | %.2f |\n", set.label, c.name,
                    c.srcPlace.c_str(), c.destPlace.c_str(), run, against[m - 1]->name, other,
                    run / other);
    }
    // Other jobs stretch the wall time; the process's own CPU time less so.
    if (c.name == std::string("history")) {
        for (std::size_t m = 1; m < cpu.size(); ++m) {
            std::printf(
                "  CPU time of the process (s, medians), %s: %.3f without, %.3f with "
                "(%+.0f%%)\n",
                against[m - 1]->name, bench::Median(cpu[0]), bench::Median(cpu[m]),
                100.0 * (bench::Median(cpu[m]) / bench::Median(cpu[0]) - 1.0));
        }
    }
    std::fflush(stdout);
}

// The undo of a recorded move, against that move: each trial moves a fresh set, recorded in a
// new history on disk, then undoes it as the tool does (recording the undo).
void MeasureUndo(const Set& set, const std::string& place, const std::string& root, int trials) {
    std::vector<double> runs, undos;
    for (int t = 0; t < trials; ++t) {
        const Layout l = MakeSet(root, root, set.files, set.bytes);
        RemoveHistory();
        history::Recorder recorder({true, HistoryPath(), 90}, nullptr);
        double t0 = bench::Seconds();
        SortRunRecorded(l, &recorder);
        runs.push_back(bench::Seconds() - t0);
        t0 = bench::Seconds();
        history::Store store(HistoryPath(), true);
        history::Recorder undoRecorder({true, HistoryPath(), 90}, nullptr);
        history::RunInfo info;
        info.program = "bench";
        const history::UndoResult result =
            history::Undo(store, {recorder.RunId()}, false, &undoRecorder, info);
        undos.push_back(bench::Seconds() - t0);
        if (result.nBack != static_cast<std::size_t>(set.files)) {
            std::fprintf(stderr, "undo: %zu back, %zu stay\n", result.nBack, result.nStayed);
        }
    }
    const double run = bench::Median(runs);
    const double undo = bench::Median(undos);
    std::printf("| %s | undo | %s -> %s | %.3f | the recorded move | %.3f | %.2f |\n", set.label,
                place.c_str(), place.c_str(), undo, run, undo / run);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    mb::InitLocale();
    // Absolute: the shells run in the source folder.
    char* const absolute = ::realpath(argc > 1 ? argv[1] : ".", nullptr);
    const std::string diskBase = absolute != nullptr ? absolute : ".";
    std::free(absolute);
    const int trials = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string onlySet = argc > 3 ? argv[3] : "";
    const std::string onlyCase = argc > 4 ? argv[4] : "";
    const Set sets[] = {{"20,000 x 4 KiB", "small", 20000, 4096, false},
                        {"200,000 x 4 KiB", "many", 200000, 4096, true},
                        {"200 x 8 MiB", "big", 200, 8u << 20, false}};
    const std::vector<bench::Place> places = bench::Places(diskBase);
    auto root = [&](const std::string& name) {
        for (const bench::Place& p : places) {
            if (p.name == name) {
                return p.root;
            }
        }
        return std::string();
    };
    std::printf(
        "| set | what | from -> to | sort run (s) | against | its time (s) | run/it |\n"
        "|---|---|---|---|---|---|---|\n");
    g_historyFolder = root("disk");
    if (onlyCase.empty() || onlyCase == "history") {
        MakeFullHistory();
    }
    const std::vector<Case> cases = Cases();
    for (const Set& set : sets) {
        for (const Case& c : cases) {
            if ((!onlySet.empty() && onlySet != set.key) ||
                (!onlyCase.empty() && onlyCase != c.name) ||
                (set.moveOnly && c.name != std::string("move")) || root(c.srcPlace).empty() ||
                root(c.destPlace).empty()) {
                continue;
            }
            Measure(set, c, root(c.srcPlace), root(c.destPlace), trials);
        }
        if ((onlySet.empty() || onlySet == set.key) && !set.moveOnly &&
            (onlyCase.empty() || onlyCase == "undo")) {
            for (const char* place : {"tmpfs", "disk"}) {
                if (!root(place).empty()) {
                    MeasureUndo(set, place, root(place), trials);
                }
            }
        }
    }
    RemoveHistory();
    ::unlink(FullHistoryPath().c_str());
    for (const bench::Place& p : places) {
        bench::RemoveTree(p.root + "/set");
        bench::Release(p);
    }
    return 0;
}
