// SPDX-License-Identifier: GPL-3.0-or-later
// The history with 1,000,000 recorded files (1,000 runs of 1,000, filled with SQL): the time
// of `where` for an exact name, a glob with a literal start and a glob with none, and the
// file's size; then what recording a run of 20,000 files costs the recorder itself (its
// intents in the run's batches, each file's outcome, its end; no file moves), into a new
// history and into the full one, each copied afresh for every trial.
// Usage: bench_history [FOLDER] [FILES] [TRIALS]
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "HistoryFill.h"
#include "core/SortRun.h"
#include "history/Queries.h"
#include "history/Recorder.h"

namespace {

constexpr int kRunFiles = 20000;

// The records of a run of kRunFiles files, all renamed as intended, in the run's batches
// (kFirstRecordedBatch, then four times larger up to kRecordedBatch), as CSortRunHost makes
// them: each batch's intents proposed before the batch before it is done.
void RecordRun(const std::string& path) {
    history::Recorder recorder({true, path, 90}, [](const std::string& w) {
        std::fprintf(stderr, "history: %s\n", w.c_str());
    });
    recorder.Begin({"bench", "tool", "move", "/home/me/in", "", ""});
    std::size_t first = 0;
    std::size_t size = kFirstRecordedBatch;
    auto propose = [&](std::vector<FileRecord>& batch) {
        for (std::size_t i = first; i < std::min<std::size_t>(kRunFiles, first + size); ++i) {
            const std::string name = "file" + std::to_string(i) + ".E" +
                                     std::to_string(i % 30 / 10) + std::to_string(i % 10);
            FileRecord r;
            r.source = FilePath::InFolder("/home/me/in/", name);
            r.target = FilePath::InFolder("/home/me/out/E" + std::to_string(i % 30) + "/", name);
            r.choice = TargetChoice::keepExisting;
            r.reason = ChoiceReason::nameFree;
            r.ullBytes = 4096;
            r.listed = {2049, 500000 + i, 4096, static_cast<std::int64_t>(i) * 1000, true, 0};
            batch.push_back(std::move(r));
        }
        first += batch.size();
        size = std::min(size * 4, kRecordedBatch);
        return recorder.Propose(batch);
    };
    std::vector<FileRecord> current;
    history::Recorder::Ticket ticket = propose(current);
    while (!current.empty()) {
        std::vector<FileRecord> next;
        const history::Recorder::Ticket nextTicket =
            first < kRunFiles ? propose(next) : history::Recorder::Ticket();
        recorder.Await(ticket, current);
        for (FileRecord& r : current) {
            r.outcome = FileOutcome::moved;
            r.bRenamed = true;
            recorder.Done(r);
        }
        current = std::move(next);
        ticket = nextTicket;
    }
    recorder.End(kRunFiles, 0, 0);
}

double TimeWhere(history::Store& store, const std::string& pattern, std::size_t& found) {
    std::vector<double> times;
    for (int trial = 0; trial < 5; ++trial) {
        const double t0 = bench::Seconds();
        found = history::Where(store, pattern, 1000).size();
        times.push_back(bench::Seconds() - t0);
    }
    return bench::Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const long files = argc > 2 ? std::atol(argv[2]) : 1000000;
    const std::string path = folder + "/bench-history.sqlite3";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ::unlink((path + suffix).c_str());
    }
    double fill = 0;
    {
        history::Store store(path, true);
        const double t0 = bench::Seconds();
        bench::FillHistory(store, files);
        fill = bench::Seconds() - t0;
        store.db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::printf("%ld files recorded in %.1f s; history file %.1f MB (%.0f bytes a file)\n", files,
                fill, static_cast<double>(st.st_size) / 1e6,
                static_cast<double>(st.st_size) / static_cast<double>(files));
    history::Store store(path, false);
    std::printf("| where | files found | time (ms) |\n|---|---|---|\n");
    for (const std::string pattern :
         {"file500000.E20", "file12345*", "*.E07", "*777777.E*", "no-such-name.pdf"}) {
        std::size_t found = 0;
        const double t = TimeWhere(store, pattern, found);
        std::printf("| %s | %zu | %.2f |\n", pattern.c_str(), found, t * 1000);
    }
    const int trials = argc > 3 ? std::atoi(argv[3]) : 5;

    const std::string run = folder + "/bench-history-run.sqlite3";
    auto clear = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ::unlink((run + suffix).c_str());
        }
    };
    std::vector<double> fresh, full, freshCpu, fullCpu;
    for (int t = 0; t < trials; ++t) {
        for (const bool bFull : {false, true}) {
            clear();
            if (bFull && std::system(("cp '" + path + "' '" + run + "'").c_str()) != 0) {
                std::fprintf(stderr, "cannot copy the history\n");
            }
            ::sync();
            const double t0 = bench::Seconds();
            const double c0 = bench::CpuSeconds();
            RecordRun(run);
            (bFull ? full : fresh).push_back(bench::Seconds() - t0);
            (bFull ? fullCpu : freshCpu).push_back(bench::CpuSeconds() - c0);
        }
    }
    // What joining the newest names to the index of all of them costs, once in so many files:
    // the newest kRecentNames files of the full history taken as the newest.
    std::vector<double> folds;
    for (int t = 0; t < trials; ++t) {
        clear();
        if (std::system(("cp '" + path + "' '" + run + "'").c_str()) != 0) {
            std::fprintf(stderr, "cannot copy the history\n");
        }
        {
            history::Store store(run, true);
            store.db().Exec(("UPDATE files SET level=0 WHERE id IN (SELECT id FROM files ORDER BY "
                             "id DESC LIMIT " +
                             std::to_string(history::kRecentNames) + ")")
                                .c_str());
            store.db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        ::sync();
        history::Store store(run, true);
        if (t == 0) {
            std::printf(
                "\nWith the newest %lld names in their own index, read through:\n"
                "| where | files found | time (ms) |\n|---|---|---|\n",
                static_cast<long long>(history::kRecentNames));
            for (const std::string pattern : {"file999999.E09", "file12345*", "no-such-name.pdf"}) {
                std::size_t found = 0;
                const double t = TimeWhere(store, pattern, found);
                std::printf("| %s | %zu | %.2f |\n", pattern.c_str(), found, t * 1000);
            }
        }
        const double t0 = bench::Seconds();
        store.FoldRecentNames();
        folds.push_back(bench::Seconds() - t0);
    }
    clear();
    std::printf("\nRecording a run of %d files, medians of %d trials:\n", kRunFiles, trials);
    std::printf("| history | wall time (s) | CPU time (s) |\n|---|---|---|\n");
    std::printf("| new | %.3f | %.3f |\n", bench::Median(fresh), bench::Median(freshCpu));
    std::printf("| holding %ld files | %.3f | %.3f |\n", files, bench::Median(full),
                bench::Median(fullCpu));
    std::printf(
        "\nThe newest %lld names joining the index of the %ld others (once in %lld "
        "files, after a run): %.3f s, median of %d\n",
        static_cast<long long>(history::kRecentNames), files - history::kRecentNames,
        static_cast<long long>(history::kRecentNames), bench::Median(folds), trials);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ::unlink((path + suffix).c_str());
    }
    return 0;
}
