// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "history/Sqlite.h"

namespace history {

// Where the history lives and how long it keeps runs, as the environment says:
// DORVALEX_HISTORY=FILE moves it, DORVALEX_HISTORY=off (or empty) turns it off; by default
// $XDG_STATE_HOME/dorvalex/history.sqlite3 (~/.local/state when unset).
// DORVALEX_HISTORY_DAYS=N keeps runs N days (default 90; 0 keeps them for ever).
struct Settings {
    bool bOn = true;
    std::string path;
    int days = 90;
};
Settings SettingsFromEnvironment();

// The format of the history this version writes (PRAGMA user_version).
constexpr int kHistoryFormat = 1;
// How many of the newest files' names wait in their own index before they join the index of
// all names: `where` reads through them, and each joining rewrites most of the large index.
constexpr std::int64_t kRecentNames = 200000;

// The history file, opened for use by several processes at once (WAL, a busy timeout), with
// its tables made on first use and brought up to date from an earlier format. One of a later
// format is read where it can be and never written.
class Store {
public:
    // Opens `path`; with `bCreate`, makes it and its folder where missing. Throws SqliteError
    // for a file that cannot be opened or is no database.
    Store(const std::string& path, bool bCreate);

    Db& db() { return m_db; }
    const std::string& Path() const { return m_path; }
    // Removes the runs started more than `days` days ago (none when `days` <= 0), and the
    // settled ranges of runs no longer there.
    void Prune(int days);
    // Whether files keep their listed identity and plain renames are `settled` ranges: false
    // only for a history from before, which could not be brought up to date.
    bool Settled() const { return m_bSettled; }
    // Whether it holds every column of this version's format.
    bool Current() const { return m_bCurrent; }
    // Whether outcomes say which file a replaced target's old version was.
    bool KeptIdentity() const { return m_bKeptIdentity; }
    // Whether a later version wrote it: then it is never written.
    bool Newer() const { return m_format > kHistoryFormat; }
    int Format() const { return m_format; }
    // Throws SqliteError, writing nothing, where this process cannot write the history: a
    // later format, a read-only file, folder or disk.
    void CheckWritable();
    // The error that says a history is of a later format.
    static SqliteError NewerFormat(int format);
    // How many files' names are in the index of the newest ones, and that index joined to the
    // index of all names at once (writes most of the latter: done rarely, after a run).
    std::int64_t RecentNames();
    void FoldRecentNames();

private:
    bool HasColumn(const char* table, const char* column);
    bool HasIndex(const char* name);
    int ReadFormat();
    void BringUpToDate();

    std::string m_path;
    Db m_db;
    int m_format = 0;
    bool m_bSettled = false;
    bool m_bCurrent = false;
    bool m_bKeptIdentity = false;
};

// The ids of a run's files: one range, the run's id in the upper half.
constexpr std::int64_t FirstFileId(std::int64_t run) {
    return run << 32;
}
constexpr std::int64_t LastFileId(std::int64_t run) {
    return (run << 32) | 0xffffffff;
}
// The same range as an SQL condition on the column `id`, for the run's id in `run`.
std::string FilesOfRun(const std::string& id, const std::string& run);
// That the `settled` range `alias` holds the file id `id`, as an SQL condition: the nearest
// range that starts at or before it reaches it (ranges never overlap).
std::string InSettledRange(const std::string& alias, const std::string& id);

// The current time as the history keeps it: seconds since 1970, with fractions.
double Now();

// A run that went unrecorded because the history could not be written.
struct Unrecorded {
    double started = 0;
    std::string source;
    std::string problem;
};
// Notes such a run beside the history (`path`.unrecorded), or where that cannot be written in
// $XDG_RUNTIME_DIR, so that an undo never takes an older run for the latest one.
void NoteUnrecorded(const std::string& path, const Unrecorded& run);
// The latest run noted so, if any.
std::optional<Unrecorded> LastUnrecorded(const std::string& path);

}  // namespace history
