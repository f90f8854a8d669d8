// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "kit/files/FileDescriptor.h"
#include "kit/files/FileIo.h"
#include "kit/trash/TrashInfo.h"

namespace history {

namespace {

// The format's number (PRAGMA user_version) says which of these a history holds. Format 1
// adds to an outcome the change time of what was placed (`ctime_ns`), an already sorted
// original's place in the trash, whether a left file's copy stands, and what an undo restored
// from the trash; and to a settled range the time it was written by (`until`), after which
// none of its files was changed by the run.
// A file's intent is its row in `files`, written before the file changes; its outcome is a
// row of its own in `outcomes`, appended after (cheaper than growing the intent's row). Most
// files are simply renamed as intended: their outcome is no row, but a range of file ids in
// `settled`, one for many files, and what was placed is what the intent says was listed.
// A file's id is its run's id shifted left 32 bits plus its number in the run: a run's files
// are one range of ids, found without an index of their own. Names are kept as given; a
// file's folder and name are apart so that `where` finds a name through an index: the target's
// name for every file, the source's only where it differs (a renamed conflict), one index
// entry a file instead of three.
// The index of target names is in two levels (format 1): the newest files (`level` 0) are in a
// small index of their own, in order of id, which `where` reads through; once enough of them
// are there they join the index of all older files (`level` 1) at once. A name joining a
// large index alone would write a page of it of its own: a run's names would rewrite most of
// the index, and recording would slow down as the history grows.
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
  listed_mtime_ns INTEGER,
  level INTEGER NOT NULL DEFAULT 0);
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
  replaced_unkept INTEGER NOT NULL DEFAULT 0,
  ctime_ns INTEGER,
  original_kept_at TEXT,
  copy_stands INTEGER NOT NULL DEFAULT 0,
  restored TEXT,
  replaced_dev INTEGER,
  replaced_ino INTEGER,
  replaced_size INTEGER,
  replaced_mtime_ns INTEGER);
CREATE INDEX IF NOT EXISTS files_renamed_from ON files(source_name)
  WHERE source_name<>target_name;
CREATE TABLE IF NOT EXISTS settled(
  first INTEGER PRIMARY KEY,
  last INTEGER NOT NULL,
  until REAL);
CREATE TABLE IF NOT EXISTS folders(
  run INTEGER NOT NULL,
  path TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS folders_run ON folders(run);
)sql";

// The two levels of the index of names, made once `level` is there.
const char* const kNameIndexes = R"sql(
CREATE INDEX IF NOT EXISTS files_named ON files(target_name) WHERE level=1;
CREATE INDEX IF NOT EXISTS files_recent ON files(id, target_name) WHERE level=0;
DROP INDEX IF EXISTS files_target_name;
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
    m_format = ReadFormat();
    if (m_format <= kHistoryFormat) {
        WhileBusy([&] { m_db.Exec("PRAGMA journal_mode=WAL"); });
    }
    // A process killed at any moment loses nothing committed; a power cut may lose the last
    // commits, as it may lose the renames of the same moment, which are not flushed either.
    m_db.Exec("PRAGMA synchronous=NORMAL");
    // A run's batches touch the same pages again and again: keep them in memory, and copy
    // the log into the file less often while a run writes.
    m_db.Exec("PRAGMA cache_size=-16384");
    m_db.Exec("PRAGMA wal_autocheckpoint=8192");
    // A history of a later format is never written: its tables may mean more than this
    // version knows.
    if (bCreate && m_format <= kHistoryFormat) {
        try {
            WhileBusy([&] { m_db.Exec(kSchema); });
            WhileBusy([&] { BringUpToDate(); });
        } catch (const SqliteError& e) {
            // A history that may only be read is read as it is.
            if ((e.Code() & 0xff) != SQLITE_READONLY || !HasColumn("files", "id")) {
                throw;
            }
        }
    }
    m_bSettled = HasColumn("files", "listed_dev") && HasColumn("settled", "last");
    m_bKeptIdentity = HasColumn("outcomes", "replaced_mtime_ns");
    m_bCurrent = m_bSettled && HasColumn("outcomes", "ctime_ns") &&
                 HasColumn("outcomes", "restored") && HasColumn("settled", "until") &&
                 HasColumn("files", "level") && HasIndex("files_recent");
}

bool Store::HasIndex(const char* name) {
    Stmt s(m_db, "SELECT 1 FROM sqlite_schema WHERE type='index' AND name=?");
    s.Bind(1, name);
    return s.Step();
}

int Store::ReadFormat() {
    Stmt s(m_db, "PRAGMA user_version");
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

bool Store::HasColumn(const char* table, const char* column) {
    Stmt s(m_db, "SELECT 1 FROM pragma_table_info(?) WHERE name=?");
    s.Bind(1, table).Bind(2, column);
    return s.Step();
}

void Store::CheckWritable() {
    if (Newer()) {
        throw NewerFormat(m_format);
    }
    // Taking the write lock is refused where the file, its folder or its disk may only be
    // read; nothing is written.
    Transaction t(m_db);
}

SqliteError Store::NewerFormat(int format) {
    return SqliteError("history format " + std::to_string(format), SQLITE_READONLY, 0,
                       "it was written by a newer version of dorvalex (history format " +
                           std::to_string(format) + "), which this one may read but never writes");
}

// A history made before brings its tables up to date: the columns added since (each file's
// listed identity, then format 1's), and the format's number. Its earlier files have none of
// them, and each of them has its outcome row.
void Store::BringUpToDate() {
    struct Column {
        const char* table;
        const char* name;
        const char* type;
    };
    static const Column kAdded[] = {
        {"files", "listed_dev", "INTEGER"},
        {"files", "listed_ino", "INTEGER"},
        {"files", "listed_mtime_ns", "INTEGER"},
        {"outcomes", "ctime_ns", "INTEGER"},
        {"outcomes", "original_kept_at", "TEXT"},
        {"outcomes", "copy_stands", "INTEGER NOT NULL DEFAULT 0"},
        {"outcomes", "restored", "TEXT"},
        {"settled", "until", "REAL"},
        // A replaced file's old version as it went to the trash: undo brings back that file only.
        {"outcomes", "replaced_dev", "INTEGER"},
        {"outcomes", "replaced_ino", "INTEGER"},
        {"outcomes", "replaced_size", "INTEGER"},
        {"outcomes", "replaced_mtime_ns", "INTEGER"},
        // The files recorded so far are all old ones, in the index of all names.
        {"files", "level", "INTEGER NOT NULL DEFAULT 1"},
    };
    auto missing = [&] {
        for (const Column& c : kAdded) {
            if (!HasColumn(c.table, c.name)) {
                return true;
            }
        }
        return ReadFormat() < kHistoryFormat || HasIndex("files_target_name") ||
               !HasIndex("files_recent");
    };
    if (!missing()) {
        return;
    }
    Transaction t(m_db);
    for (const Column& c : kAdded) {  // another process may have been first
        if (!HasColumn(c.table, c.name)) {
            m_db.Exec(
                ("ALTER TABLE " + std::string(c.table) + " ADD COLUMN " + c.name + " " + c.type)
                    .c_str());
        }
    }
    m_db.Exec(kNameIndexes);
    if (ReadFormat() < kHistoryFormat) {
        m_db.Exec(("PRAGMA user_version=" + std::to_string(kHistoryFormat)).c_str());
        m_format = kHistoryFormat;
    }
    t.Commit();
}

std::int64_t Store::RecentNames() {
    Stmt s(m_db, "SELECT count(*) FROM files WHERE level=0");
    return s.Step() ? s.Int(0) : 0;
}

void Store::FoldRecentNames() {
    // The whole index of names is touched once, so all of it may stay in memory meanwhile.
    m_db.Exec("PRAGMA cache_size=-131072");
    Transaction t(m_db);
    m_db.Exec("UPDATE files SET level=1 WHERE level=0");
    t.Commit();
    m_db.Exec("PRAGMA cache_size=-16384");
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

namespace {

// Where unrecorded runs are noted for the history `path`: beside it, and in the runtime
// folder (a tmpfs, writable where the history's disk is full).
std::vector<std::string> UnrecordedNotes(const std::string& path) {
    std::vector<std::string> places{path + ".unrecorded"};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        places.push_back(std::string(runtime) + "/dorvalex-unrecorded-" +
                         std::to_string(std::hash<std::string>{}(path)));
    }
    return places;
}

}  // namespace

void NoteUnrecorded(const std::string& path, const Unrecorded& run) {
    char started[64];
    std::snprintf(started, sizeof started, "%.6f", run.started);
    const std::string text = std::string("dorvalex unrecorded run\n") + started + "\n" +
                             trash::PercentEncode(run.source) + "\n" +
                             trash::PercentEncode(run.problem) + "\n";
    for (const std::string& note : UnrecordedNotes(path)) {
        const std::string temp = note + ".new";
        FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd && WriteAll(fd.get(), text.data(), text.size()) && ::close(fd.release()) == 0 &&
            ::rename(temp.c_str(), note.c_str()) == 0) {
            return;
        }
        ::unlink(temp.c_str());
    }
}

std::optional<Unrecorded> LastUnrecorded(const std::string& path) {
    std::optional<Unrecorded> last;
    for (const std::string& note : UnrecordedNotes(path)) {
        std::ifstream in(note);
        std::string head, started, source, problem;
        if (!std::getline(in, head) || head != "dorvalex unrecorded run" ||
            !std::getline(in, started) || !std::getline(in, source) || !std::getline(in, problem)) {
            continue;
        }
        Unrecorded run{std::strtod(started.c_str(), nullptr), trash::PercentDecode(source),
                       trash::PercentDecode(problem)};
        if (!last || run.started > last->started) {
            last = std::move(run);
        }
    }
    return last;
}

}  // namespace history
