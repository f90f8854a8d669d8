// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Sqlite.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace history {

// Wraps the SQLite C calls so that failures surface as SqliteError, carrying the message, result
// code and errno read from the connection. A Db owns the connection; a Stmt keeps a pointer to its
// Db for error reports, so the Db must stay in place and outlive it. Values are bound, Step moves
// through rows, and Reset readies the statement for reuse. A Transaction brackets such work and
// rolls back on scope exit unless Commit succeeded.
std::string SqliteError::Plain() const {
    if (!m_plain.empty()) {
        return m_plain;
    }
    const std::string cause = m_systemErrno != 0 ? std::strerror(m_systemErrno) : std::string();
    // The connection reports extended codes, whose low byte is the primary one: SQLITE_IOERR_WRITE
    // is 778, and 778 & 0xff gives 10, SQLITE_IOERR.
    switch (m_code & 0xff) {
        case SQLITE_NOTADB:
            return "it is not a history file (not an SQLite database)";
        case SQLITE_CORRUPT:
            return "the file is damaged";
        case SQLITE_FULL:
            return "the disk is full";
        case SQLITE_READONLY:
            return "it may only be read (a read-only file, folder or disk)";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "another program keeps it locked";
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return std::strerror(EACCES);
        case SQLITE_CANTOPEN:
            return "it cannot be opened" + (cause.empty() ? std::string() : ": " + cause);
        case SQLITE_IOERR:
            return m_systemErrno == ENOSPC ? std::string("the disk is full")
                   : cause.empty()         ? std::string(std::strerror(EIO))
                                           : cause;
        default:
            return what();
    }
}

Db::Db(const std::string& path, bool bCreate) {
    // NOMUTEX leaves out the connection's own lock, so two threads must not use it at the same
    // time.
    const int flags = SQLITE_OPEN_READWRITE | (bCreate ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle holding the details. They are read before
        // the close, which has to happen here because the destructor does not run when a
        // constructor throws.
        const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        const int systemErrno = m_db != nullptr ? sqlite3_system_errno(m_db) : errno;
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteError(message, rc, systemErrno);
    }
}

Db::~Db() {
    sqlite3_close(m_db);
}

Db& Db::operator=(Db&& other) noexcept {
    // The old connection passes to `other` and is closed when that is destroyed.
    std::swap(m_db, other.m_db);
    return *this;
}

void Db::Check(int rc, const char* what, int okA, int okB) const {
    if (rc != okA && rc != okB) {
        throw SqliteError(std::string(what) + ": " + sqlite3_errmsg(m_db), rc,
                          sqlite3_system_errno(m_db));
    }
}

void Db::Exec(const char* sql) {
    Check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), "exec");
}

Stmt::Stmt(Db& db, const char* sql) : m_db(&db) {
    db.Check(sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr),
             "prepare");
}

Stmt::~Stmt() {
    sqlite3_finalize(m_stmt);
}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    std::swap(m_db, other.m_db);
    std::swap(m_stmt, other.m_stmt);
    return *this;
}

Stmt& Stmt::Bind(int i, std::int64_t value) {
    m_db->Check(sqlite3_bind_int64(m_stmt, i, value), "bind");
    return *this;
}

Stmt& Stmt::Bind(int i, double value) {
    m_db->Check(sqlite3_bind_double(m_stmt, i, value), "bind");
    return *this;
}

Stmt& Stmt::Bind(int i, const std::string& value) {
    m_db->Check(sqlite3_bind_text(m_stmt, i, value.data(), static_cast<int>(value.size()),
                                  SQLITE_TRANSIENT),
                "bind");
    return *this;
}

Stmt& Stmt::BindKept(int i, const std::string& value) {
    m_db->Check(
        sqlite3_bind_text(m_stmt, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC),
        "bind");
    return *this;
}

Stmt& Stmt::BindNull(int i) {
    m_db->Check(sqlite3_bind_null(m_stmt, i), "bind");
    return *this;
}

bool Stmt::Step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // Read before the reset, as a further call on the connection may replace the error
        // details.
        const std::string message = sqlite3_errmsg(m_db->get());
        const int systemErrno = sqlite3_system_errno(m_db->get());
        sqlite3_reset(m_stmt);
        throw SqliteError("step: " + message, rc, systemErrno);
    }
    return rc == SQLITE_ROW;
}

void Stmt::Run() {
    while (Step()) {
    }
    Reset();
}

void Stmt::Reset() {
    sqlite3_reset(m_stmt);
    // sqlite3_reset alone keeps the bindings; clearing them makes unset parameters NULL and drops
    // pointers taken by BindKept.
    sqlite3_clear_bindings(m_stmt);
}

std::string Stmt::Text(int col) const {
    // Text is fetched before its byte count, since fetching may convert the value. NULL comes back
    // as an empty string; IsNull tells them apart.
    const auto* text = sqlite3_column_text(m_stmt, col);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)));
}

Transaction::Transaction(Db& db) : m_db(db) {
    m_db.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!m_bDone) {
        // Called directly because Exec could throw out of a destructor; the result is ignored.
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::Commit() {
    m_db.Exec("COMMIT");
    // Set only after COMMIT succeeds: if it throws, the destructor still rolls back.
    m_bDone = true;
}

}  // namespace history
