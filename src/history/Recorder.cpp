// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Recorder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <tuple>

#include "kit/files/FileDescriptor.h"

namespace history {

namespace {

// Undo may run from any folder: names are kept whole.
std::string Absolute(const std::string& path, const std::string& cwd) {
    return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

// The folder and the name as the record knows them (no search of the path), the folder made
// whole.
std::pair<std::string, std::string> FolderAndName(const FilePath& path, const std::string& cwd) {
    std::string folder = path.Folder();
    if (folder.empty() || folder[0] != '/') {
        folder = folder == "." ? cwd : cwd + "/" + folder;
    }
    return {std::move(folder), std::string(path.Name())};
}

// Rows go in many to a statement: one step, one cursor and one seek for up to 64 files
// instead of one each, the most of what a row costs. Sizes from the largest down.
constexpr std::size_t kRowsAtOnce[] = {64, 8, 1};

// "HEAD (?,...),(?,...)": `rows` rows of `columns` parameters each.
std::string ManyRows(const char* head, int columns, std::size_t rows) {
    std::string row = "(?";
    for (int c = 1; c < columns; ++c) {
        row += ",?";
    }
    row += ")";
    std::string sql = head;
    for (std::size_t r = 0; r < rows; ++r) {
        sql += (r == 0 ? " " : ",") + row;
    }
    return sql;
}

// One insert statement per size of kRowsAtOnce.
struct Inserts {
    int columns;
    std::vector<Stmt> bySize;
    Inserts(Db& db, const char* head, int nColumns) : columns(nColumns) {
        for (const std::size_t rows : kRowsAtOnce) {
            bySize.emplace_back(db, ManyRows(head, nColumns, rows).c_str());
        }
    }
    // Binds row i of `n` through bindRow(stmt, first parameter - 1, i) and runs them.
    template <class BindRow>
    void Run(std::size_t n, BindRow&& bindRow) {
        std::size_t i = 0;
        for (std::size_t size = 0; size < bySize.size(); ++size) {
            for (; i + kRowsAtOnce[size] <= n; i += kRowsAtOnce[size]) {
                for (std::size_t k = 0; k < kRowsAtOnce[size]; ++k) {
                    bindRow(bySize[size], static_cast<int>(k) * columns, i + k);
                }
                bySize[size].Run();
            }
        }
    }
};

}  // namespace

namespace {

// A file moved by one rename keeps the identity it was listed with: what was placed needs no
// look. (A copy and delete between two mounts of one file system makes a new one: the transfer
// says which it did.) For a FileRecord or an OutcomeRow.
template <class Record>
bool RenamedAsListed(const Record& r) {
    return r.bRenamed && r.outcome == FileOutcome::moved && r.listed.bKnown;
}

// A file renamed as intended, with nothing to say: settled, its intent says it all.
bool SettledAsIs(const OutcomeRow& r) {
    return r.cause.empty() && r.keptAs.empty() && r.replacedKeptAt.empty() &&
           r.originalKeptAt.empty() && r.restored.empty() && r.bytes == r.listed.size &&
           RenamedAsListed(r);
}

// A file's intent, as the run hands it to the writer.
struct IntentRow {
    FilePath source;
    FilePath target;
    std::string requested;
    TargetChoice choice = TargetChoice::replace;
    ChoiceReason reason = ChoiceReason::asked;
    bool bCopy = false;
    std::uint64_t bytes = 0;
    FileIdentity listed;
};

IntentRow IntentOf(const FileRecord& r) {
    return {r.source, r.target, r.requestedTarget, r.choice,
            r.reason, r.bCopy,  r.ullBytes,        r.listed};
}

// What one of the writer's jobs carries: a batch's intents and what was heard since the last
// batch, or what was heard since then at the run's end.
struct BatchJob {
    bool bStart = false;  // the run's first batch: its row is written first
    std::int64_t firstNumber = 0;
    std::vector<IntentRow> intents;
    std::vector<OutcomeRow> outcomes;
    std::vector<std::string> folders;
};

}  // namespace

// The recorder's half on the writer's thread: the store, its statements, and what it knows of
// the target folder. Nothing here is touched from the run's thread while a job may run.
class Recorder::Writer {
public:
    explicit Writer(Settings settings) : m_settings(std::move(settings)) {}

    // A batch's intents, with the outcomes and folders heard before it, in one transaction:
    // the run waits for its intents.
    void Batch(const RunInfo& info, double started, const std::string& cwd, BatchJob job);
    // What was heard when no batch carries it, in a transaction of its own: nobody waits for it.
    void Heard(const BatchJob& job);
    // Opens the history ahead of the run's first batch.
    void Prepare() {
        Guard([&] { Open(); });
    }
    void Retarget(std::int64_t id, const IntentRow& row, const std::string& cwd);
    // Where something of file `id` goes in a trash, before it moves: a row of its own, which
    // its outcome replaces later.
    void Keeping(std::int64_t id, FileOutcome outcome, const std::string& replaced,
                 const std::string& original);
    // Opens the history and takes its write lock once, writing nothing.
    void Ready();
    // Joins the newest names to the index of all names, where enough of them wait.
    void FoldNamesIfDue();
    void End(const BatchJob& rest, std::size_t nOutcomes, std::size_t nIntended, double ended,
             const std::size_t counts[3]);

    std::int64_t runId = 0;
    // Why the history cannot be written; then nothing more is. Written once, before `failed`:
    // the run's thread may look while later jobs run.
    std::string problem;
    std::atomic<bool> failed{false};

private:
    struct Statements;
    void Open();
    void StartRun(const RunInfo& info, double started);
    void WriteIntents(const BatchJob& job, const std::string& cwd);
    void WriteOutcomes(const std::vector<OutcomeRow>& outcomes);
    void WriteSettled(std::vector<std::int64_t> ids);
    void OpenTargetFolder(const OutcomeRow& r);
    void WriteFolders(const std::vector<std::string>& folders);
    bool Placed(const OutcomeRow& r, FileIdentity& placed);
    template <class Body>
    void Guard(Body&& body);

    Settings m_settings;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Statements> m_stmts;
    bool m_bPruned = false;
    std::string m_strTargetFolder;
    FileDescriptor m_targetFolder;
};

struct Recorder::Writer::Statements {
    Stmt insertRun;
    Inserts insertFile;
    Stmt retarget;
    Inserts outcome;
    Stmt settled, keeping, folder, endRun, dropIntents;
    explicit Statements(Db& db)
        : insertRun(db,
                    "INSERT INTO runs(started, program, mode, action, user, uid, source, rules, "
                    "rules_hash, undoes) VALUES(?,?,?,?,?,?,?,?,?,?)"),
          insertFile(db,
                     "INSERT INTO files(id, run, source_dir, source_name, target_dir, target_name, "
                     "requested, choice, reason, copy, listed_size, listed_dev, listed_ino, "
                     "listed_mtime_ns, level) VALUES",
                     15),
          retarget(db,
                   "UPDATE files SET target_dir=?, target_name=?, requested=?, choice=?, reason=? "
                   "WHERE id=?"),
          outcome(db,
                  "INSERT OR REPLACE INTO outcomes(outcome, cause, kept_as, bytes, dev, ino, size, "
                  "mtime_ns, replaced_kept_at, ctime_ns, original_kept_at, copy_stands, restored, "
                  "file, replaced_dev, replaced_ino, replaced_size, replaced_mtime_ns) VALUES",
                  18),
          settled(db, "INSERT INTO settled(first, last, until) VALUES(?,?,?)"),
          keeping(db,
                  "INSERT OR REPLACE INTO outcomes(file, outcome, replaced_kept_at, "
                  "original_kept_at) VALUES(?,?,?,?)"),
          folder(db, "INSERT INTO folders(run, path) VALUES(?,?)"),
          endRun(db, "UPDATE runs SET ended=?, n_done=?, n_left=?, n_gone=? WHERE id=?"),
          dropIntents(db, ("DELETE FROM files WHERE " + FilesOfRun("id", "?1") +
                           " AND NOT EXISTS (SELECT 1 FROM outcomes WHERE file=files.id) AND "
                           "NOT EXISTS (SELECT 1 FROM settled s WHERE " +
                           InSettledRange("s", "files.id") + ")")
                              .c_str()) {}
};

template <class Body>
void Recorder::Writer::Guard(Body&& body) {
    if (failed.load(std::memory_order_relaxed)) {
        return;
    }
    try {
        body();
    } catch (const SqliteError& e) {
        problem = e.Plain();
        failed.store(true, std::memory_order_release);
        m_stmts.reset();
        m_store.reset();
    }
}

void Recorder::Writer::Open() {
    if (!m_store) {
        m_store = std::make_unique<Store>(m_settings.path, true);
        if (m_store->Newer()) {
            throw Store::NewerFormat(m_store->Format());
        }
        if (!m_store->Current()) {
            // A history from before that could not be brought up to date: it is read-only.
            throw SqliteError("attempt to write a readonly database", SQLITE_READONLY);
        }
        // Copying the log into the file when the last connection closes syncs both, on the
        // run's thread at its very end (tens of milliseconds on a disk). The log is copied
        // in passing once it is long, by a later writer or by a reader's close.
        sqlite3_db_config(m_store->db().get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        m_stmts = std::make_unique<Statements>(m_store->db());
    }
    if (!m_bPruned) {
        m_store->Prune(m_settings.days);
        m_bPruned = true;
    }
}

void Recorder::Writer::StartRun(const RunInfo& info, double started) {
    Stmt& s = m_stmts->insertRun;
    s.Bind(1, started).Bind(2, info.program).Bind(3, info.mode).Bind(4, info.action);
    s.Bind(5, UserName()).Bind(6, static_cast<std::int64_t>(::getuid())).Bind(7, info.source);
    if (info.rules.empty()) {
        s.BindNull(8).BindNull(9);
    } else {
        s.Bind(8, info.rules).Bind(9, HashOfFile(info.rules));
    }
    info.undoes.empty() ? s.BindNull(10) : s.Bind(10, info.undoes);
    s.Run();
    runId = m_store->db().LastRowId();
}

void Recorder::Writer::Batch(const RunInfo& info, double started, const std::string& cwd,
                             BatchJob job) {
    Guard([&] {
        Open();
        Transaction t(m_store->db());
        if (job.bStart) {
            StartRun(info, started);
        }
        WriteIntents(job, cwd);
        WriteOutcomes(job.outcomes);
        WriteFolders(job.folders);
        t.Commit();
    });
}

void Recorder::Writer::Heard(const BatchJob& job) {
    Guard([&] {
        Transaction t(m_store->db());
        WriteOutcomes(job.outcomes);
        WriteFolders(job.folders);
        t.Commit();
    });
}

void Recorder::Writer::WriteIntents(const BatchJob& job, const std::string& cwd) {
    // The names stay until the batch's rows are in: bound without a copy.
    std::vector<std::array<std::string, 4>> names(job.intents.size());
    for (std::size_t i = 0; i < job.intents.size(); ++i) {
        std::tie(names[i][0], names[i][1]) = FolderAndName(job.intents[i].source, cwd);
        std::tie(names[i][2], names[i][3]) = FolderAndName(job.intents[i].target, cwd);
    }
    const std::int64_t first = FirstFileId(runId) + job.firstNumber;
    m_stmts->insertFile.Run(job.intents.size(), [&](Stmt& s, int c, std::size_t i) {
        const IntentRow& r = job.intents[i];
        s.Bind(c + 1, first + static_cast<std::int64_t>(i)).Bind(c + 2, runId);
        for (int k = 0; k < 4; ++k) {
            s.BindKept(c + 3 + k, names[i][static_cast<std::size_t>(k)]);
        }
        r.requested.empty() ? s.BindNull(c + 7) : s.Bind(c + 7, r.requested);
        s.Bind(c + 8, static_cast<std::int64_t>(r.choice));
        s.Bind(c + 9, static_cast<std::int64_t>(r.reason)).Bind(c + 10, std::int64_t{r.bCopy});
        s.Bind(c + 11, static_cast<std::int64_t>(r.bytes));
        if (r.listed.bKnown) {
            s.Bind(c + 12, static_cast<std::int64_t>(r.listed.device));
            s.Bind(c + 13, static_cast<std::int64_t>(r.listed.inode));
            s.Bind(c + 14, r.listed.lastWriteNs);
        }
        s.Bind(c + 15, std::int64_t{0});  // among the newest names
    });
}

void Recorder::Writer::FoldNamesIfDue() {
    Guard([&] {
        if (m_store->RecentNames() >= kRecentNames) {
            m_store->FoldRecentNames();
        }
    });
}

void Recorder::Writer::Retarget(std::int64_t id, const IntentRow& r, const std::string& cwd) {
    Guard([&] {
        const auto [targetDir, targetName] = FolderAndName(r.target, cwd);
        Stmt& s = m_stmts->retarget;
        s.Bind(1, targetDir).Bind(2, targetName);
        r.requested.empty() ? s.BindNull(3) : s.Bind(3, r.requested);
        s.Bind(4, static_cast<std::int64_t>(r.choice)).Bind(5, static_cast<std::int64_t>(r.reason));
        s.Bind(6, id).Run();
    });
}

void Recorder::Writer::WriteOutcomes(const std::vector<OutcomeRow>& outcomes) {
    std::vector<const OutcomeRow*> rows;
    std::vector<std::int64_t> settled;
    rows.reserve(outcomes.size());
    for (const OutcomeRow& r : outcomes) {
        SettledAsIs(r) ? settled.push_back(r.id) : rows.push_back(&r);
    }
    WriteSettled(std::move(settled));
    m_stmts->outcome.Run(rows.size(), [&](Stmt& s, int c, std::size_t i) {
        const OutcomeRow& r = *rows[i];
        s.Bind(c + 1, static_cast<std::int64_t>(r.outcome));
        r.cause.empty() ? s.BindNull(c + 2) : s.Bind(c + 2, r.cause);
        r.keptAs.empty() ? s.BindNull(c + 3) : s.Bind(c + 3, r.keptAs);
        s.Bind(c + 4, static_cast<std::int64_t>(r.bytes));
        // What stands at the target now is what the run placed: undo asks for the same.
        FileIdentity placed;
        const bool bStands =
            r.outcome == FileOutcome::moved || r.outcome == FileOutcome::copied || r.bCopyStands;
        if (bStands && Placed(r, placed)) {
            s.Bind(c + 5, static_cast<std::int64_t>(placed.device));
            s.Bind(c + 6, static_cast<std::int64_t>(placed.inode));
            s.Bind(c + 7, static_cast<std::int64_t>(placed.size));
            s.Bind(c + 8, placed.lastWriteNs);
            if (placed.changeNs != 0) {
                s.Bind(c + 10, placed.changeNs);
            }
        }
        r.replacedKeptAt.empty() ? s.BindNull(c + 9) : s.Bind(c + 9, r.replacedKeptAt);
        r.originalKeptAt.empty() ? s.BindNull(c + 11) : s.Bind(c + 11, r.originalKeptAt);
        s.Bind(c + 12, std::int64_t{r.bCopyStands});
        r.restored.empty() ? s.BindNull(c + 13) : s.Bind(c + 13, r.restored);
        s.Bind(c + 14, r.id);
        if (!r.replacedKeptAt.empty() && r.replaced.bKnown) {
            s.Bind(c + 15, static_cast<std::int64_t>(r.replaced.device));
            s.Bind(c + 16, static_cast<std::int64_t>(r.replaced.inode));
            s.Bind(c + 17, static_cast<std::int64_t>(r.replaced.size));
            s.Bind(c + 18, r.replaced.lastWriteNs);
        }
    });
}

// Ranges of consecutive ids, one row each, with the time by which all their renames were done.
void Recorder::Writer::WriteSettled(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    const double until = Now();
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i + 1;
        while (j < ids.size() && ids[j] == ids[j - 1] + 1) {
            ++j;
        }
        m_stmts->settled.Bind(1, ids[i]).Bind(2, ids[j - 1]).Bind(3, until).Run();
        i = j;
    }
}

void Recorder::Writer::Keeping(std::int64_t id, FileOutcome outcome, const std::string& replaced,
                               const std::string& original) {
    Guard([&] {
        Stmt& s = m_stmts->keeping;
        s.Bind(1, id).Bind(2, static_cast<std::int64_t>(outcome));
        replaced.empty() ? s.BindNull(3) : s.Bind(3, replaced);
        original.empty() ? s.BindNull(4) : s.Bind(4, original);
        s.Run();
    });
}

void Recorder::Writer::Ready() {
    Guard([&] {
        Open();
        m_store->CheckWritable();
    });
}

// Through the target's folder, opened once for its files: one name to look up, not a path.
void Recorder::Writer::OpenTargetFolder(const OutcomeRow& r) {
    const std::string_view folder = r.target.FolderView();
    if (!m_targetFolder || folder != m_strTargetFolder) {
        m_strTargetFolder = folder;
        m_targetFolder = FileDescriptor(::open(folder.empty() ? "/" : m_strTargetFolder.c_str(),
                                               O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
}

bool Recorder::Writer::Placed(const OutcomeRow& r, FileIdentity& placed) {
    if (r.placed.bKnown) {
        placed = r.placed;  // read by the transfer the moment it stood there
        return true;
    }
    OpenTargetFolder(r);
    struct stat st {};
    const std::string name(r.target.Name());
    if (!m_targetFolder
            ? ::lstat(r.target.c_str(), &st) != 0
            : ::fstatat(m_targetFolder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    placed = FileIdentity::Of(st);
    return true;
}

void Recorder::Writer::WriteFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        m_stmts->folder.Bind(1, runId).Bind(2, folder).Run();
    }
}

void Recorder::Writer::End(const BatchJob& rest, std::size_t nOutcomes, std::size_t nIntended,
                           double ended, const std::size_t counts[3]) {
    Guard([&] {
        Transaction t(m_store->db());
        WriteOutcomes(rest.outcomes);
        WriteFolders(rest.folders);
        // Files the run stopped before: their intents go. A run that did them all has none.
        if (nOutcomes != nIntended) {
            m_stmts->dropIntents.Bind(1, runId).Run();
        }
        Stmt& s = m_stmts->endRun;
        s.Bind(1, ended);
        for (int k = 0; k < 3; ++k) {
            s.Bind(2 + k, static_cast<std::int64_t>(counts[k]));
        }
        s.Bind(5, runId).Run();
        t.Commit();
    });
}

// The run's thread from here on.

Recorder::Recorder(Settings settings, std::function<void(const std::string&)> warn)
    : m_settings(std::move(settings)),
      m_warn(std::move(warn)),
      m_writer(std::make_unique<Writer>(m_settings)) {}

Recorder::~Recorder() = default;

void Recorder::TakeProblem() {
    if (m_bFailed || !m_writer->failed.load(std::memory_order_acquire)) {
        return;
    }
    m_bFailed = true;
    m_strProblem = m_settings.path + ": " + m_writer->problem;
    m_outcomes.clear();
    m_folders.clear();
    NoteThisRunUnrecorded();
    if (m_warn) {
        m_warn(m_strProblem);
    }
}

void Recorder::NoteThisRunUnrecorded() {
    if (m_bNoted || !m_settings.bOn || m_info.mode == "undo" || m_info.mode == "redo") {
        return;  // an undo that cannot be recorded does nothing
    }
    m_bNoted = true;
    NoteUnrecorded(m_settings.path, {m_started, m_info.source, m_writer->problem});
}

void Recorder::Keeping(const FileRecord& r, bool bOriginal, const std::string& at) {
    if (r.historyRow == 0 || !Recording()) {
        return;
    }
    m_thread.Run([w = m_writer.get(), id = r.historyRow, bOriginal, at] {
        w->Keeping(id, FileOutcome::pending, bOriginal ? std::string() : at,
                   bOriginal ? at : std::string());
    });
    TakeProblem();
}

bool Recorder::Ready() {
    if (Recording()) {
        m_thread.Run([w = m_writer.get()] { w->Ready(); });
        TakeProblem();
    }
    return Recording();
}

void Recorder::Begin(RunInfo info) {
    m_info = std::move(info);
    char cwd[4096];
    m_cwd = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    m_info.source = Absolute(m_info.source, m_cwd);
    if (m_info.source.size() > 1 && m_info.source.back() == '/') {
        m_info.source.pop_back();
    }
    m_started = Now();
    m_runId = 0;
    m_bStarted = false;
    m_outcomes.clear();
    m_folders.clear();
    m_nProposed = 0;
    m_nOutcomes = 0;
    m_bNoted = false;
    if (Recording()) {
        // Opened while the run lists its folder: the first batch need not wait for it.
        m_thread.Post([w = m_writer.get()] { w->Prepare(); });
    }
}

Recorder::Ticket Recorder::Propose(const std::vector<FileRecord>& batch) {
    if (!Recording() || batch.empty()) {
        if (m_bFailed && !batch.empty()) {
            NoteThisRunUnrecorded();  // files change now that nobody records
        }
        return {};
    }
    BatchJob job;
    job.bStart = !m_bStarted;
    if (job.bStart) {
        // The run starts with its first file, not with the listing before it: undo after a
        // crash takes a file made since the start as the run's (and never one made before).
        m_started = Now();
    }
    job.firstNumber = m_nProposed + 1;
    job.intents.reserve(batch.size());
    for (const FileRecord& r : batch) {
        job.intents.push_back(IntentOf(r));
    }
    // What was heard so far goes in the same transaction: one commit per batch, not two, and
    // no batch waits for more than what it would have waited for anyway.
    job.outcomes.swap(m_outcomes);
    job.folders.swap(m_folders);
    m_bStarted = true;
    m_nProposed += static_cast<std::int64_t>(batch.size());
    const std::int64_t firstNumber = job.firstNumber;
    // The run's facts go by value: the writer shares nothing with this thread but its queue.
    const std::uint64_t posted = m_thread.Post(
        [w = m_writer.get(), info = m_info, started = m_started, cwd = m_cwd,
         job = std::move(job)]() mutable { w->Batch(info, started, cwd, std::move(job)); });
    return {posted, firstNumber};
}

void Recorder::Await(const Ticket& ticket, std::vector<FileRecord>& batch) {
    if (ticket.job == 0) {
        return;
    }
    m_thread.Await(ticket.job);
    TakeProblem();
    if (m_bFailed) {
        return;
    }
    m_runId = m_writer->runId;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].historyRow =
            FirstFileId(m_runId) + ticket.firstNumber + static_cast<std::int64_t>(i);
    }
    // A token's last batch has no next one to carry what was heard before it: that goes now,
    // while the batch moves, rather than all at the run's end, which waits for it.
    if (!m_outcomes.empty() || !m_folders.empty()) {
        BatchJob heard;
        heard.outcomes.swap(m_outcomes);
        heard.folders.swap(m_folders);
        m_thread.Post([w = m_writer.get(), heard = std::move(heard)] { w->Heard(heard); });
    }
}

void Recorder::Retarget(const FileRecord& r) {
    if (r.historyRow == 0 || !Recording()) {
        return;
    }
    IntentRow row = IntentOf(r);
    m_thread.Run([w = m_writer.get(), id = r.historyRow, row = std::move(row), cwd = m_cwd] {
        w->Retarget(id, row, cwd);
    });
    TakeProblem();
}

void Recorder::Done(const FileRecord& r, const std::string& restored) {
    if (r.historyRow == 0 || !Recording()) {
        return;
    }
    OutcomeRow& o = m_outcomes.emplace_back();
    o.restored = restored;
    o.id = r.historyRow;
    o.outcome = r.outcome;
    o.reason = r.reason;
    if (!r.result.Ok()) {
        o.cause = r.result.Cause();
    }
    o.keptAs = r.keptAs;
    o.bytes = r.ullBytes;
    o.listed = r.listed;
    o.bRenamed = r.bRenamed;
    o.replacedKeptAt = r.replacedKeptAt;
    o.replaced = r.replaced;
    o.originalKeptAt = r.originalKeptAt;
    o.placed = r.placed;
    o.bCopyStands = r.bCopyStands;
    if (!SettledAsIs(o)) {
        o.target = r.target;  // looked at by the writer; a plain rename needs no look
    }
    ++m_nOutcomes;
}

void Recorder::FolderCreated(const std::string& folder) {
    if (Recording()) {
        m_folders.push_back(Absolute(folder, m_cwd));
    }
}

void Recorder::End(std::size_t nDone, std::size_t nLeft, std::size_t nGone) {
    if (!m_bStarted) {
        return;  // no file came to a transfer: nothing to keep
    }
    m_bStarted = false;
    if (!Recording()) {
        return;
    }
    BatchJob rest;
    rest.outcomes.swap(m_outcomes);
    rest.folders.swap(m_folders);
    const std::size_t counts[3] = {nDone, nLeft, nGone};
    m_thread.Run([&, w = m_writer.get(), ended = Now()] {
        w->End(rest, m_nOutcomes, static_cast<std::size_t>(m_nProposed), ended, counts);
    });
    TakeProblem();
    if (!m_bFailed) {
        m_runId = m_writer->runId;
        // After the run, not in its way: the newest names join the index of all names when
        // there are enough of them (the writer finishes this before the recorder goes).
        m_thread.Post([w = m_writer.get()] { w->FoldNamesIfDue(); });
    }
}

std::string HashOfFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return {};
    }
    std::uint64_t hash = 14695981039346656037ULL;
    unsigned char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            hash = (hash ^ buffer[i]) * 1099511628211ULL;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string UserName() {
    const uid_t uid = ::getuid();
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

}  // namespace history
