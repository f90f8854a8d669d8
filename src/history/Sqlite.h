// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace history {

// A failed SQLite call, with the database's own message, its code, the system's errno behind
// it where there was one, and where given the words to say it to a person.
class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& what, int code, int systemErrno = 0, std::string plain = {})
        : std::runtime_error(what),
          m_code(code),
          m_systemErrno(systemErrno),
          m_plain(std::move(plain)) {}
    int Code() const { return m_code; }
    int SystemErrno() const { return m_systemErrno; }
    // What went wrong in plain words, without SQLite's own: "the disk is full", "it is not a
    // history file (not an SQLite database)".
    std::string Plain() const;

private:
    int m_code;
    int m_systemErrno;
    std::string m_plain;
};

// One open database connection.
class Db {
public:
    Db() = default;
    // Opens (creating it when `bCreate`) the database file; throws SqliteError.
    Db(const std::string& path, bool bCreate);
    ~Db();
    Db(Db&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return m_db; }
    bool IsOpen() const { return m_db != nullptr; }
    // Runs one or more statements without results; throws SqliteError.
    void Exec(const char* sql);
    std::int64_t LastRowId() const { return sqlite3_last_insert_rowid(m_db); }
    // Throws SqliteError for `rc` unless it is one of the two given successes.
    void Check(int rc, const char* what, int okA = SQLITE_OK, int okB = SQLITE_OK) const;

private:
    sqlite3* m_db = nullptr;
};

// One prepared statement, reset and cleared of its bindings for every use.
class Stmt {
public:
    Stmt() = default;
    Stmt(Db& db, const char* sql);
    ~Stmt();
    Stmt(Stmt&& other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Parameters count from 1.
    Stmt& Bind(int i, std::int64_t value);
    Stmt& Bind(int i, double value);
    Stmt& Bind(int i, const std::string& value);
    // Without a copy: `value` must stay as it is until the statement has run.
    Stmt& BindKept(int i, const std::string& value);
    Stmt& BindNull(int i);
    // true while a row is there; throws SqliteError.
    bool Step();
    // Runs a statement that gives no rows, then makes it ready for the next use.
    void Run();
    void Reset();

    std::int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
    double Real(int col) const { return sqlite3_column_double(m_stmt, col); }
    std::string Text(int col) const;
    bool IsNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }

private:
    Db* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// A write transaction, taken at once (BEGIN IMMEDIATE, so a second writer waits at the start
// instead of failing halfway); rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Db& m_db;
    bool m_bDone = false;
};

}  // namespace history
