// SPDX-License-Identifier: GPL-3.0-or-later
// The history with 1,000,000 recorded files (1,000 runs of 1,000, filled with SQL): the time
// of `where` for an exact name, a glob with a literal start and a glob with none, and the
// file's size.
// Usage: bench_history [FOLDER] [FILES]
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "history/Queries.h"

namespace {

void Fill(history::Store& store, long files) {
    history::Db& db = store.db();
    history::Transaction t(db);
    history::Stmt run(db,
                      "INSERT INTO runs(started, ended, program, mode, action, user, uid, source, "
                      "n_done) VALUES(?, ?, 'bench', 'tool', 'move', 'me', 1000, "
                      "'/home/me/Downloads', 1000)");
    history::Stmt file(
        db,
        "INSERT INTO files(id, run, source_dir, source_name, target_dir, target_name, choice, "
        "reason, copy, listed_size, listed_dev, listed_ino, listed_mtime_ns) VALUES(?, ?, "
        "'/home/me/Downloads', ?, ?, ?, 1, 1, 0, 40960, 2049, ?, ?)");
    // Each run's files renamed as intended: one settled range, no outcome rows.
    history::Stmt settled(db, "INSERT INTO settled(first, last) VALUES(?, ?)");
    const double now = history::Now();
    std::int64_t runId = 0;
    for (long i = 0; i < files; ++i) {
        if (i % 1000 == 0) {
            run.Bind(1, now - static_cast<double>(files - i)).Bind(2, now).Run();
            runId = db.LastRowId();
            const std::int64_t first = history::FirstFileId(runId) + 1;
            settled.Bind(1, first).Bind(2, first + std::min(999L, files - i - 1)).Run();
        }
        const std::string name = "document-" + std::to_string(i) + ".E" + std::to_string(i % 30);
        const std::int64_t id = history::FirstFileId(runId) + i % 1000 + 1;
        file.Bind(1, id).Bind(2, runId).Bind(3, name);
        file.Bind(4, "/home/me/Documents/E" + std::to_string(i % 30)).Bind(5, name);
        file.Bind(6, std::int64_t{i + 100000}).Bind(7, std::int64_t{i} * 1000).Run();
    }
    t.Commit();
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
        Fill(store, files);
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
         {"document-500000.E20", "document-12345*", "*.E7", "*-777777.E*", "no-such-name.pdf"}) {
        std::size_t found = 0;
        const double t = TimeWhere(store, pattern, found);
        std::printf("| %s | %zu | %.2f |\n", pattern.c_str(), found, t * 1000);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ::unlink((path + suffix).c_str());
    }
    return 0;
}
