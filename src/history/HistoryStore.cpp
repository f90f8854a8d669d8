// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryStore.h"

#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace history {

namespace {

// A file's intent is its row in `files`, written before the file changes; its outcome is a
// row of its own in `outcomes`, appended after (cheaper than growing the intent's row). Most
// files are simply renamed as intended: their outcome is no row, but a range of file ids in
// `settled`, one for many files, and what was placed is what the intent says was listed.
// A file's id is its run's id shifted left 32 bits plus its number in the run: a run's files
// are one range of ids, found without an index of their own. Names are kept as given; a
// file's folder and name are apart so that `where` finds a name through an index: the target's
// name for every file, the source's only where it differs (a renamed conflict), one index
// entry a file instead of three.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS runs(
  id INTEGER PRIMARY KEY,
  started REAL NOT NULL,
  ended REAL,
  program TEXT NOT NULL,
  mode TEXT NOT NULL,
  action TEXT NOT NULL,
  user TEXT NOT NULL,
  uid INTEGER NOT NULL,
  source TEXT NOT NULL,
  rules TEXT,
  rules_hash TEXT,
  n_done INTEGER NOT NULL DEFAULT 0,
  n_left INTEGER NOT NULL DEFAULT 0,
  n_gone INTEGER NOT NULL DEFAULT 0,
  undoes TEXT,
  undone_by INTEGER);
CREATE INDEX IF NOT EXISTS runs_started ON runs(started);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY,
  run INTEGER NOT NULL,
  source_dir TEXT NOT NULL,
  source_name TEXT NOT NULL,
  target_dir TEXT NOT NULL,
  target_name TEXT NOT NULL,
  requested TEXT,
  choice INTEGER NOT NULL,
  reason INTEGER NOT NULL,
  copy INTEGER NOT NULL,
  listed_size INTEGER NOT NULL,
  undone INTEGER NOT NULL DEFAULT 0,
  listed_dev INTEGER,
  listed_ino INTEGER,
  listed_mtime_ns INTEGER);
CREATE TABLE IF NOT EXISTS outcomes(
  file INTEGER PRIMARY KEY,
  outcome INTEGER NOT NULL,
  cause TEXT,
  kept_as TEXT,
  bytes INTEGER,
  dev INTEGER,
  ino INTEGER,
  size INTEGER,
  mtime_ns INTEGER,
  replaced_kept_at TEXT,
  replaced_unkept INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS files_renamed_from ON files(source_name)
  WHERE source_name<>target_name;
CREATE INDEX IF NOT EXISTS files_target_name ON files(target_name);
CREATE TABLE IF NOT EXISTS settled(
  first INTEGER PRIMARY KEY,
  last INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS folders(
  run INTEGER NOT NULL,
  path TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS folders_run ON folders(run);
)sql";

// mkdir -p with mode 0700: the history says what a user did with their files.
void MakeFolderOf(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return;  // opening the file says why
        }
    }
}

std::string DefaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/dorvalex/history.sqlite3";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/dorvalex/history.sqlite3";
}

// Two processes opening a new history at once: switching it to WAL or making its tables can
// meet the other's lock without SQLite's own busy wait. Tried again for as long.
template <class Body>
void WhileBusy(Body&& body) {
    for (int tries = 0;; ++tries) {
        try {
            body();
            return;
        } catch (const SqliteError& e) {
            const int code = e.Code() & 0xff;
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || tries >= 1000) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

Settings SettingsFromEnvironment() {
    Settings settings;
    const char* file = std::getenv("DORVALEX_HISTORY");
    if (file != nullptr && (file[0] == '\0' || std::strcmp(file, "off") == 0)) {
        settings.bOn = false;
    } else {
        settings.path = file != nullptr ? file : DefaultPath();
    }
    if (const char* days = std::getenv("DORVALEX_HISTORY_DAYS")) {
        char* end = nullptr;
        const long n = std::strtol(days, &end, 10);
        if (end != days && *end == '\0' && n >= 0 && n < 1000000) {
            settings.days = static_cast<int>(n);
        }
    }
    return settings;
}

Store::Store(const std::string& path, bool bCreate) : m_path(path) {
    // No memory statistics: they take a global lock on every allocation. Only possible before
    // SQLite's first use in the process; later calls are refused, harmlessly.
    static const int kNoStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)kNoStatistics;
    if (bCreate) {
        MakeFolderOf(path);
    }
    m_db = Db(path, bCreate);
    sqlite3_busy_timeout(m_db.get(), 10000);
    WhileBusy([&] { m_db.Exec("PRAGMA journal_mode=WAL"); });
    // A process killed at any moment loses nothing committed; a power cut may lose the last
    // commits, as it may lose the renames of the same moment, which are not flushed either.
    m_db.Exec("PRAGMA synchronous=NORMAL");
    // A run's batches touch the same pages again and again: keep them in memory, and copy
    // the log into the file less often while a run writes.
    m_db.Exec("PRAGMA cache_size=-16384");
    m_db.Exec("PRAGMA wal_autocheckpoint=8192");
    if (bCreate) {
        try {
            WhileBusy([&] { m_db.Exec(kSchema); });
            WhileBusy([&] { AddListedIdentity(); });
        } catch (const SqliteError& e) {
            // A history that may only be read is read as it is.
            if ((e.Code() & 0xff) != SQLITE_READONLY || !HasColumn("files", "id")) {
                throw;
            }
        }
    }
    m_bSettled = HasColumn("files", "listed_dev") && HasColumn("settled", "last");
}

bool Store::HasColumn(const char* table, const char* column) {
    Stmt s(m_db, "SELECT 1 FROM pragma_table_info(?) WHERE name=?");
    s.Bind(1, table).Bind(2, column);
    return s.Step();
}

// A history made before files kept their listed identity gets its columns; its earlier files
// have none, and each of them has its outcome row.
void Store::AddListedIdentity() {
    if (HasColumn("files", "listed_dev")) {
        return;
    }
    Transaction t(m_db);
    if (!HasColumn("files", "listed_dev")) {  // another process may have been first
        for (const char* column : {"listed_dev", "listed_ino", "listed_mtime_ns"}) {
            m_db.Exec(("ALTER TABLE files ADD COLUMN " + std::string(column) + " INTEGER").c_str());
        }
    }
    t.Commit();
}

void Store::Prune(int days) {
    Transaction t(m_db);
    if (days > 0) {
        const double before = Now() - days * 86400.0;
        std::vector<std::int64_t> runs;
        Stmt old(m_db, "SELECT id FROM runs WHERE started < ?");
        old.Bind(1, before);
        while (old.Step()) {
            runs.push_back(old.Int(0));
        }
        Stmt files(m_db, "DELETE FROM files WHERE id BETWEEN ?1 AND ?2");
        Stmt outcomes(m_db, "DELETE FROM outcomes WHERE file BETWEEN ?1 AND ?2");
        Stmt settled(m_db, "DELETE FROM settled WHERE first BETWEEN ?1 AND ?2");
        for (const std::int64_t run : runs) {
            for (Stmt* s : {&files, &outcomes, &settled}) {
                s->Bind(1, FirstFileId(run)).Bind(2, LastFileId(run)).Run();
            }
        }
        for (const char* sql :
             {"DELETE FROM folders WHERE run IN (SELECT id FROM runs WHERE started < ?)",
              "DELETE FROM runs WHERE started < ?"}) {
            Stmt(m_db, sql).Bind(1, before).Run();
        }
    }
    // A run's id is used again once the newest run is gone: ranges left by a run dropped
    // without them (by an earlier version) would settle the files of the next run. Only those
    // above the newest run can; they are found by one seek.
    m_db.Exec(
        "DELETE FROM settled WHERE first > (((SELECT COALESCE(max(id), 0) FROM runs) << 32) | "
        "4294967295)");
    t.Commit();
}

std::string InSettledRange(const std::string& alias, const std::string& id) {
    return alias + ".first=(SELECT first FROM settled WHERE first<=" + id +
           " ORDER BY first DESC LIMIT 1) AND " + alias + ".last>=" + id;
}

std::string FilesOfRun(const std::string& id, const std::string& run) {
    return id + " BETWEEN (" + run + " << 32) AND ((" + run + " << 32) | 4294967295)";
}

double Now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace history
