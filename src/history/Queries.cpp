// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Queries.h"

#include "kit/files/Paths.h"
#include "kit/transfer/FileRecord.h"

namespace history {

namespace {

// Builds the SELECT statements that read runs and files from the history and turns their rows into
// RunRow and FileRow values. Queries for runs share this column list and ReadRun, those for files
// share SelectFiles and ReadFiles. Text and reader are tied by column position alone, so a column
// added, dropped or moved in one must be changed in the other. The SQL also depends on what the
// Store found in the tables, so that a history which could not be brought up to date can still be
// read. Nothing here writes or keeps state between calls.
const char* const kRunColumns =
    "id, started, ended, program, mode, action, user, source, rules, rules_hash, undoes, uid, "
    "n_done, n_left, n_gone, undone_by";

// The ids of the files named `?1` (a name, or a glob with a literal start), through the
// indexes on names: the target names of all older files, those of the newest files (read
// through), and the source names that differ from the target's (renamed conflicts only).
std::string NamedIds(const Store& store, const std::string& pattern) {
    // "a.txt" is compared with `=`, "IMG_*" with GLOB. The parameter is numbered, so one bound
    // value serves every part of the union.
    const std::string op = pattern.find_first_of("*?[") == std::string::npos ? " = ?1" : " GLOB ?1";
    // `source_name<>target_name` repeats the condition of the partial index files_renamed_from:
    // SQLite uses such an index only where the query implies its condition. UNION, unlike UNION
    // ALL, gives a file once even when both of its names match.
    const std::string renamed =
        " UNION SELECT id FROM files WHERE source_name" + op + " AND source_name<>target_name";
    // A history that is not current may have no `level` column, and naming it would make the whole
    // statement fail.
    if (!store.Current()) {
        return "SELECT id FROM files WHERE target_name" + op + renamed;
    }
    // Each `level` condition matches one partial index, files_named or files_recent; a single
    // query without them could use neither.
    return "SELECT id FROM files WHERE target_name" + op +
           " AND level=1 UNION SELECT id FROM files WHERE level=0 AND target_name" + op + renamed;
}

// The indices follow kRunColumns, not the order of the table: `uid` comes after `undoes`, at 11.
RunRow ReadRun(const Stmt& s) {
    RunRow r;
    r.id = s.Int(0);
    r.started = s.Real(1);
    // An end of 0 means that none was recorded.
    r.ended = s.IsNull(2) ? 0 : s.Real(2);
    r.program = s.Text(3);
    r.mode = s.Text(4);
    r.action = s.Text(5);
    r.user = s.Text(6);
    r.source = s.Text(7);
    r.rules = s.Text(8);
    r.rulesHash = s.Text(9);
    r.undoes = s.Text(10);
    r.uid = s.Int(11);
    r.nDone = s.Int(12);
    r.nLeft = s.Int(13);
    r.nGone = s.Int(14);
    r.undoneBy = s.Int(15);
    return r;
}

// A file's row with its outcome: its own row in `outcomes`, or, for a file renamed as its
// intent said, its `settled` range (`s`) and what its intent says was listed.
std::string SelectFiles(const Store& store) {
    // Every variant must yield the same 36 columns, since ReadFile knows only positions: 0-11 the
    // intent, 12-21 the outcome, 22 `undone`, 23-28 what format 1 added and the settled flag,
    // 29-31 the listed identity, 32-35 the replaced file's. What a history lacks is filled with
    // NULL or 0.
    std::string sql =
        "SELECT f.id, f.run, r.started, f.source_dir, f.source_name, f.target_dir, f.target_name, "
        "f.requested, f.choice, f.reason, f.copy, f.listed_size, ";
    // After the outcome's columns: what the intent says was listed.
    std::string listed = store.Settled() ? ", f.listed_dev, f.listed_ino, f.listed_mtime_ns "
                                         : ", NULL, NULL, NULL ";
    // Last: which file a replaced target's old version was.
    listed += store.KeptIdentity()
                  ? ", o.replaced_dev, o.replaced_ino, o.replaced_size, o.replaced_mtime_ns "
                  : ", NULL, NULL, NULL, NULL ";
    if (!store.Settled()) {
        return sql +
               "o.outcome, o.cause, o.kept_as, o.bytes, o.dev, o.ino, o.size, o.mtime_ns, "
               "o.replaced_kept_at, o.replaced_unkept, f.undone, NULL, NULL, 0, NULL, NULL, 0" +
               listed +
               "FROM files f JOIN runs r ON r.id=f.run LEFT JOIN outcomes o ON o.file=f.id ";
    }
    // The choice rests on whether the outcome row exists, not on its value: a NULL in a file's own
    // row stays NULL and is not replaced by the listed value. With neither row nor range the
    // result is NULL.
    auto either = [](const char* own, const char* settled) {
        return std::string("CASE WHEN o.file IS NOT NULL THEN o.") + own +
               " WHEN s.first IS NOT NULL THEN " + settled + " END, ";
    };
    const std::string format1 = store.Current()
                                    ? ", o.ctime_ns, o.original_kept_at, o.copy_stands, "
                                      "o.restored, s.until, o.file IS NULL AND s.first IS NOT NULL "
                                    : ", NULL, NULL, 0, NULL, NULL, o.file IS NULL AND s.first IS "
                                      "NOT NULL ";
    // The range condition matches one range at most, so the join never repeats a file. With a
    // single range 10 to 20, file 15 finds it and reads as moved; file 25 finds the same nearest
    // start, but 20 does not reach it, and its outcome stays NULL. The closing space lets callers
    // append their WHERE.
    return sql + either("outcome", std::to_string(static_cast<int>(FileOutcome::moved)).c_str()) +
           "o.cause, o.kept_as, " + either("bytes", "f.listed_size") +
           either("dev", "f.listed_dev") + either("ino", "f.listed_ino") +
           either("size", "f.listed_size") + either("mtime_ns", "f.listed_mtime_ns") +
           "o.replaced_kept_at, o.replaced_unkept, f.undone" + format1 + listed +
           "FROM files f JOIN runs r ON r.id=f.run LEFT JOIN outcomes o ON o.file=f.id LEFT JOIN "
           "settled s ON " +
           InSettledRange("s", "f.id") + " ";
}

FileRow ReadFile(const Stmt& s) {
    FileRow f;
    f.id = s.Int(0);
    f.run = s.Int(1);
    f.runStarted = s.Real(2);
    f.source = JoinPath(s.Text(3), s.Text(4));
    f.target = JoinPath(s.Text(5), s.Text(6));
    f.requested = s.Text(7);
    f.choice = static_cast<int>(s.Int(8));
    f.reason = static_cast<int>(s.Int(9));
    f.bCopy = s.Int(10) != 0;
    f.listedSize = s.Int(11);
    // -1 stands for a file with neither an outcome row nor a settled range; TallyOfRun and
    // RowOutcomeName rely on it being negative.
    f.outcome = s.IsNull(12) ? -1 : static_cast<int>(s.Int(12));
    f.cause = s.Text(13);
    f.keptAs = s.Text(14);
    f.bytes = s.Int(15);
    f.bIdentity = !s.IsNull(16);
    f.dev = s.Int(16);
    f.ino = s.Int(17);
    f.size = s.Int(18);
    f.mtimeNs = s.Int(19);
    f.replacedKeptAt = s.Text(20);
    f.bReplacedUnkept = s.Int(21) != 0;
    f.bUndone = s.Int(22) != 0;
    f.ctimeNs = s.Int(23);
    f.originalKeptAt = s.Text(24);
    f.bCopyStands = s.Int(25) != 0;
    f.restored = s.Text(26);
    f.settledUntil = s.IsNull(27) ? 0 : s.Real(27);
    f.bSettled = s.Int(28) != 0;
    f.bListed = !s.IsNull(29);
    f.listedDev = s.Int(29);
    f.listedIno = s.Int(30);
    f.listedMtimeNs = s.Int(31);
    f.bKeptIdentity = !s.IsNull(33);
    f.keptDev = s.Int(32);
    f.keptIno = s.Int(33);
    f.keptSize = s.Int(34);
    f.keptMtimeNs = s.Int(35);
    return f;
}

std::vector<FileRow> ReadFiles(Stmt& s) {
    std::vector<FileRow> files;
    while (s.Step()) {
        files.push_back(ReadFile(s));
    }
    s.Reset();
    return files;
}

}  // namespace

// Newest first, the higher id winning between equal start times. To SQLite a negative limit means
// no limit.
std::vector<RunRow> Runs(Store& store, int limit) {
    Stmt s(store.db(), (std::string("SELECT ") + kRunColumns +
                        " FROM runs ORDER BY started DESC, id DESC LIMIT ?")
                           .c_str());
    s.Bind(1, std::int64_t{limit});
    std::vector<RunRow> runs;
    while (s.Step()) {
        runs.push_back(ReadRun(s));
    }
    return runs;
}

std::optional<RunRow> FindRun(Store& store, std::int64_t id) {
    Stmt s(store.db(), (std::string("SELECT ") + kRunColumns + " FROM runs WHERE id=?").c_str());
    s.Bind(1, id);
    if (!s.Step()) {
        return std::nullopt;
    }
    return ReadRun(s);
}

// The ids are one range of the primary key: for run 3, from 12884901888 to 17179869183. Ordering
// by id gives the files by their number in the run. An unknown run gives an empty list.
std::vector<FileRow> FilesOfRun(Store& store, std::int64_t run) {
    Stmt s(store.db(),
           (SelectFiles(store) + "WHERE " + history::FilesOfRun("f.id", "?1") + " ORDER BY f.id")
               .c_str());
    s.Bind(1, run);
    return ReadFiles(s);
}

std::vector<FileRow> Where(Store& store, const std::string& pattern, int limit) {
    // A name, or a glob with a literal start, goes through the indexes on names; a glob that
    // starts with a wildcard walks the files from the newest and stops at the limit.
    const std::size_t wildcard = pattern.find_first_of("*?[");
    const std::string select = SelectFiles(store) + "WHERE ";
    std::string sql;
    // "*.jpg" has its wildcard at 0 and no literal start to seek in an index; "IMG_*" has it at 4
    // and a plain name has none, so both go by NamedIds.
    if (wildcard == 0) {
        sql = select + "(f.source_name GLOB ?1 OR f.target_name GLOB ?1)";
    } else {
        sql = select + "f.id IN (" + NamedIds(store, pattern) + ")";
    }
    // Descending ids put files of higher run ids first, so the limit drops the lowest ids.
    Stmt s(store.db(), (sql + " ORDER BY f.id DESC LIMIT ?2").c_str());
    s.Bind(1, pattern).Bind(2, std::int64_t{limit});
    return ReadFiles(s);
}

std::optional<std::int64_t> LastRun(Store& store, std::int64_t uid) {
    // A file changed by the run and not undone: no outcome row (settled, or about to change
    // when the run ended), or one that says it changed something (a copy left standing, an
    // original kept in the trash, an old version on its way there).
    const std::string changed =
        store.Current() ? "outcome NOT IN (0,1,2) AND NOT (outcome=3 AND original_kept_at IS "
                          "NOT NULL) AND copy_stands=0"
                        : "outcome NOT IN (0,1,2)";
    // The text in `changed` matches outcomes that changed nothing, and NOT EXISTS turns it round.
    // An outcome 3 with no original kept and no copy standing matches, so that file does not
    // count; with `original_kept_at` set it does. One counting file is enough for its run to be
    // chosen. Undo runs are passed over, redo runs are not.
    Stmt s(store.db(),
           ("SELECT id FROM runs WHERE uid=? AND mode<>'undo' AND undone_by IS NULL AND EXISTS "
            "(SELECT 1 FROM files f WHERE " +
            FilesOfRun("f.id", "runs.id") +
            " AND undone=0 AND NOT EXISTS (SELECT 1 FROM outcomes WHERE file=f.id AND " + changed +
            ")) ORDER BY started DESC, id DESC LIMIT 1")
               .c_str());
    s.Bind(1, uid);
    if (!s.Step()) {
        return std::nullopt;
    }
    return s.Int(0);
}

// Unlike LastRun, this looks neither at the mode nor at whether anything is left to undo.
std::optional<RunRow> LatestRun(Store& store, std::int64_t uid) {
    Stmt s(store.db(), (std::string("SELECT ") + kRunColumns +
                        " FROM runs WHERE uid=? ORDER BY started DESC, id DESC LIMIT 1")
                           .c_str());
    s.Bind(1, uid);
    if (!s.Step()) {
        return std::nullopt;
    }
    return ReadRun(s);
}

// `since` is inclusive and in the unit of Now(). Redo runs are left out here, though LastRun
// accepts them, and the files are not looked at.
std::vector<std::int64_t> RunsSince(Store& store, std::int64_t uid, double since) {
    Stmt s(store.db(),
           "SELECT id FROM runs WHERE uid=? AND started>=? AND undone_by IS NULL AND mode NOT IN "
           "('undo','redo') ORDER BY started DESC, id DESC");
    s.Bind(1, uid).Bind(2, since);
    std::vector<std::int64_t> runs;
    while (s.Step()) {
        runs.push_back(s.Int(0));
    }
    return runs;
}

std::int64_t CountRuns(Store& store) {
    Stmt s(store.db(), "SELECT count(*) FROM runs");
    return s.Step() ? s.Int(0) : 0;
}

// Splits patterns as Where does; the two must stay alike for the count to fit the list. A file
// matching by both names counts once on either path.
std::int64_t CountWhere(Store& store, const std::string& pattern) {
    const std::string sql =
        pattern.find_first_of("*?[") == 0
            ? "SELECT count(*) FROM files WHERE source_name GLOB ?1 OR target_name GLOB ?1"
            : "SELECT count(*) FROM (" + NamedIds(store, pattern) + ")";
    Stmt s(store.db(), sql.c_str());
    s.Bind(1, pattern);
    return s.Step() ? s.Int(0) : 0;
}

// Counts afresh from the files' rows instead of reading the run's stored n_done, n_left and
// n_gone. A run with one file moved, one left and one without an outcome gives 1 done, 1 left, 0
// gone and 1 unfinished. All the run's rows are held in memory meanwhile.
RunTally TallyOfRun(Store& store, std::int64_t run) {
    RunTally tally;
    for (const FileRow& f : FilesOfRun(store, run)) {
        switch (f.outcome) {
            case static_cast<int>(FileOutcome::moved):
            case static_cast<int>(FileOutcome::copied):
            case static_cast<int>(FileOutcome::alreadySorted):
                ++tally.nDone;
                break;
            case static_cast<int>(FileOutcome::left):
                ++tally.nLeft;
                break;
            case static_cast<int>(FileOutcome::gone):
                ++tally.nGone;
                break;
            default:
                ++tally.nUnfinished;
                break;
        }
    }
    return tally;
}

// The sign is tested before the cast, as -1 from ReadFile is no recorded outcome.
const char* RowOutcomeName(int outcome) {
    return outcome < 0 ? "interrupted" : OutcomeName(static_cast<FileOutcome>(outcome));
}

}  // namespace history
