// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Recorder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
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

struct Recorder::Statements {
    Stmt insertRun;
    Inserts insertFile;
    Stmt retarget;
    Inserts outcome;
    Stmt folder, endRun, dropIntents;
    explicit Statements(Db& db)
        : insertRun(db,
                    "INSERT INTO runs(started, program, mode, action, user, uid, source, rules, "
                    "rules_hash, undoes) VALUES(?,?,?,?,?,?,?,?,?,?)"),
          insertFile(db,
                     "INSERT INTO files(id, run, source_dir, source_name, target_dir, target_name, "
                     "requested, choice, reason, copy, listed_size) VALUES",
                     11),
          retarget(db,
                   "UPDATE files SET target_dir=?, target_name=?, requested=?, choice=?, reason=? "
                   "WHERE id=?"),
          outcome(db,
                  "INSERT OR REPLACE INTO outcomes(outcome, cause, kept_as, bytes, dev, ino, size, "
                  "mtime_ns, replaced_kept_at, replaced_unkept, file) VALUES",
                  11),
          folder(db, "INSERT INTO folders(run, path) VALUES(?,?)"),
          endRun(db, "UPDATE runs SET ended=?, n_done=?, n_left=?, n_gone=? WHERE id=?"),
          dropIntents(db, ("DELETE FROM files WHERE " + FilesOfRun("id", "?1") +
                           " AND NOT EXISTS (SELECT 1 FROM outcomes WHERE file=files.id)")
                              .c_str()) {}
};

Recorder::Recorder(Settings settings, std::function<void(const std::string&)> warn)
    : m_settings(std::move(settings)), m_warn(std::move(warn)) {}

Recorder::~Recorder() = default;

void Recorder::Fail(const std::string& problem) {
    if (m_bFailed) {
        return;
    }
    m_bFailed = true;
    m_strProblem = m_settings.path + ": " + problem;
    m_stmts.reset();
    m_store.reset();
    if (m_warn) {
        m_warn(m_strProblem);
    }
}

template <class Body>
void Recorder::Guard(Body&& body) {
    if (!m_settings.bOn || m_bFailed) {
        return;
    }
    try {
        body();
    } catch (const SqliteError& e) {
        Fail(e.what());
    }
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
    m_nIntended = m_nOutcomes = 0;
}

void Recorder::Start() {
    if (m_bStarted) {
        return;
    }
    Stmt& s = m_stmts->insertRun;
    s.Bind(1, m_started).Bind(2, m_info.program).Bind(3, m_info.mode).Bind(4, m_info.action);
    s.Bind(5, UserName()).Bind(6, static_cast<std::int64_t>(::getuid())).Bind(7, m_info.source);
    if (m_info.rules.empty()) {
        s.BindNull(8).BindNull(9);
    } else {
        s.Bind(8, m_info.rules).Bind(9, HashOfFile(m_info.rules));
    }
    m_info.undoes.empty() ? s.BindNull(10) : s.Bind(10, m_info.undoes);
    s.Run();
    m_runId = m_store->db().LastRowId();
    m_bStarted = true;
}

void Recorder::Intend(std::vector<FileRecord>& batch) {
    Guard([&] {
        if (!m_store) {
            m_store = std::make_unique<Store>(m_settings.path, true);
            m_stmts = std::make_unique<Statements>(m_store->db());
        }
        if (!m_bPruned) {
            m_store->Prune(m_settings.days);
            m_bPruned = true;
        }
        Transaction t(m_store->db());
        Start();
        WriteOutcomes();
        WriteFolders();
        // The names stay until the batch's rows are in: bound without a copy.
        std::vector<std::array<std::string, 4>> names(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            std::tie(names[i][0], names[i][1]) = FolderAndName(batch[i].source, m_cwd);
            std::tie(names[i][2], names[i][3]) = FolderAndName(batch[i].target, m_cwd);
        }
        m_stmts->insertFile.Run(batch.size(), [&](Stmt& s, int c, std::size_t i) {
            FileRecord& r = batch[i];
            r.historyRow = FirstFileId(m_runId) + static_cast<std::int64_t>(++m_nIntended);
            s.Bind(c + 1, r.historyRow).Bind(c + 2, m_runId);
            for (int k = 0; k < 4; ++k) {
                s.BindKept(c + 3 + k, names[i][static_cast<std::size_t>(k)]);
            }
            r.requestedTarget.empty() ? s.BindNull(c + 7) : s.Bind(c + 7, r.requestedTarget);
            s.Bind(c + 8, static_cast<std::int64_t>(r.choice));
            s.Bind(c + 9, static_cast<std::int64_t>(r.reason)).Bind(c + 10, std::int64_t{r.bCopy});
            s.Bind(c + 11, static_cast<std::int64_t>(r.ullBytes));
        });
        t.Commit();
    });
}

void Recorder::Retarget(const FileRecord& r) {
    if (r.historyRow == 0) {
        return;
    }
    Guard([&] {
        const auto [targetDir, targetName] = FolderAndName(r.target, m_cwd);
        Stmt& s = m_stmts->retarget;
        s.Bind(1, targetDir).Bind(2, targetName);
        r.requestedTarget.empty() ? s.BindNull(3) : s.Bind(3, r.requestedTarget);
        s.Bind(4, static_cast<std::int64_t>(r.choice)).Bind(5, static_cast<std::int64_t>(r.reason));
        s.Bind(6, r.historyRow).Run();
    });
}

void Recorder::Done(const FileRecord& record) {
    if (record.historyRow != 0 && m_settings.bOn && !m_bFailed) {
        m_outcomes.push_back(record);
        ++m_nOutcomes;
    }
}

void Recorder::FolderCreated(const std::string& folder) {
    if (m_settings.bOn && !m_bFailed) {
        m_folders.push_back(Absolute(folder, m_cwd));
    }
}

void Recorder::WriteOutcomes() {
    // A copy that found the same bytes under its name replaced nothing worth keeping: the
    // reason tells undo to leave it. Rare, so a statement of its own.
    for (const FileRecord& r : m_outcomes) {
        if (r.reason == ChoiceReason::sameBytes && r.outcome == FileOutcome::copied) {
            Stmt(m_store->db(), "UPDATE files SET reason=? WHERE id=?")
                .Bind(1, static_cast<std::int64_t>(r.reason))
                .Bind(2, r.historyRow)
                .Run();
        }
    }
    m_stmts->outcome.Run(m_outcomes.size(), [&](Stmt& s, int c, std::size_t i) {
        const FileRecord& r = m_outcomes[i];
        s.Bind(c + 1, static_cast<std::int64_t>(r.outcome));
        r.result.Ok() ? s.BindNull(c + 2) : s.Bind(c + 2, r.result.Cause());
        r.keptAs.empty() ? s.BindNull(c + 3) : s.Bind(c + 3, r.keptAs);
        s.Bind(c + 4, static_cast<std::int64_t>(r.ullBytes));
        // What stands at the target now is what the run placed: undo asks for the same.
        FileIdentity placed;
        if ((r.outcome == FileOutcome::moved || r.outcome == FileOutcome::copied) &&
            Placed(r, placed)) {
            s.Bind(c + 5, static_cast<std::int64_t>(placed.device));
            s.Bind(c + 6, static_cast<std::int64_t>(placed.inode));
            s.Bind(c + 7, static_cast<std::int64_t>(placed.size));
            s.Bind(c + 8, placed.lastWriteNs);
        }
        r.replacedKeptAt.empty() ? s.BindNull(c + 9) : s.Bind(c + 9, r.replacedKeptAt);
        s.Bind(c + 10, std::int64_t{r.bReplacedUnkept});
        s.Bind(c + 11, r.historyRow);
    });
    m_outcomes.clear();
}

bool Recorder::Placed(const FileRecord& r, FileIdentity& placed) {
    // Through the target's folder, opened once for its files: one name to look up, not a path.
    const std::string folder = r.target.Folder();
    if (!m_targetFolder || folder != m_strTargetFolder) {
        m_strTargetFolder = folder;
        m_targetFolder = FileDescriptor(
            ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        m_targetDevice = m_targetFolder && ::fstat(m_targetFolder.get(), &st) == 0 ? st.st_dev : 0;
    }
    // A move within one file system is a rename: the file keeps the identity it was listed
    // with, so no look is needed.
    if (r.outcome == FileOutcome::moved && r.listed.bKnown && m_targetDevice != 0 &&
        r.listed.device == m_targetDevice) {
        placed = r.listed;
        return true;
    }
    struct stat st {};
    const std::string name(r.target.Name());
    if (!m_targetFolder
            ? ::lstat(r.target.c_str(), &st) != 0
            : ::fstatat(m_targetFolder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    placed = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::uint64_t>(st.st_size),
              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, true};
    return true;
}

void Recorder::WriteFolders() {
    for (const std::string& folder : m_folders) {
        m_stmts->folder.Bind(1, m_runId).Bind(2, folder).Run();
    }
    m_folders.clear();
}

void Recorder::End(std::size_t nDone, std::size_t nLeft, std::size_t nGone) {
    if (!m_bStarted) {
        return;  // no file came to a transfer: nothing to keep
    }
    Guard([&] {
        Transaction t(m_store->db());
        WriteOutcomes();
        WriteFolders();
        // Files the run stopped before: their intents go. A run that did them all has none.
        if (m_nOutcomes != m_nIntended) {
            m_stmts->dropIntents.Bind(1, m_runId).Run();
        }
        Stmt& s = m_stmts->endRun;
        s.Bind(1, Now()).Bind(2, static_cast<std::int64_t>(nDone));
        s.Bind(3, static_cast<std::int64_t>(nLeft)).Bind(4, static_cast<std::int64_t>(nGone));
        s.Bind(5, m_runId).Run();
        t.Commit();
    });
    m_bStarted = false;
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
