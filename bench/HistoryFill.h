// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <string>

#include "history/HistoryStore.h"

namespace bench {

// Records `files` files in `store` as 1,000 files a run (each run's files renamed as intended:
// one settled range, no outcome rows; all in the index of older names), filled with SQL: what
// months of daily runs leave.
inline void FillHistory(history::Store& store, long files) {
    history::Db& db = store.db();
    history::Transaction t(db);
    history::Stmt run(db,
                      "INSERT INTO runs(started, ended, program, mode, action, user, uid, source, "
                      "n_done) VALUES(?, ?, 'bench', 'tool', 'move', 'me', 1000, "
                      "'/home/me/Downloads', 1000)");
    history::Stmt file(
        db,
        "INSERT INTO files(id, run, source_dir, source_name, target_dir, target_name, choice, "
        "reason, copy, listed_size, listed_dev, listed_ino, listed_mtime_ns, level) VALUES(?, ?, "
        "'/home/me/Downloads', ?, ?, ?, 1, 1, 0, 40960, 2049, ?, ?, 1)");
    history::Stmt settled(db, "INSERT INTO settled(first, last, until) VALUES(?, ?, ?)");
    // Older than any run the benchmark makes, and younger than the 90 days kept.
    const double now = history::Now() - 3600;
    std::int64_t runId = 0;
    for (long i = 0; i < files; ++i) {
        if (i % 1000 == 0) {
            run.Bind(1, now - static_cast<double>(files - i)).Bind(2, now).Run();
            runId = db.LastRowId();
            const std::int64_t first = history::FirstFileId(runId) + 1;
            settled.Bind(1, first)
                .Bind(2, first + std::min(999L, files - i - 1))
                .Bind(3, now)
                .Run();
        }
        // Named as the benchmarks' files are ("file7.E07"): a new run's names land all over
        // the index on names, as a user's new files' names do.
        const std::string name = "file" + std::to_string(i) + ".E" + std::to_string(i % 30 / 10) +
                                 std::to_string(i % 10);
        const std::int64_t id = history::FirstFileId(runId) + i % 1000 + 1;
        file.Bind(1, id).Bind(2, runId).Bind(3, name);
        file.Bind(4, "/home/me/Documents/E" + std::to_string(i % 30)).Bind(5, name);
        file.Bind(6, std::int64_t{i + 100000}).Bind(7, std::int64_t{i} * 1000).Run();
    }
    t.Commit();
}

}  // namespace bench
