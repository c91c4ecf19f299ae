#pragma once
// Small RAII types over the SQLite C interface: a connection, a prepared statement and a
// transaction that rolls back unless committed. Errors are SQLite's own message texts.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.hpp"

namespace quorvin::cache::sql {

struct ConnectionClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

struct StatementFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

/// One open database connection; closed on destruction, after the statements it kept.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : m_db(db) {}
  sqlite3* get() const { return m_db.get(); }
  explicit operator bool() const { return m_db != nullptr; }

  /// The connection's last error text.
  Error error() const;
  /// Runs a fixed batch of statements (no parameters).
  Result<void> execute_batch(const char* sql) const;

 private:
  friend class Statement;
  std::unique_ptr<sqlite3, ConnectionClose> m_db;
  // Statements prepared once and kept (Statement::reused), by the address of their constant
  // text. Declared after the handle, so they are finalised before it closes.
  mutable std::unordered_map<const char*, std::unique_ptr<sqlite3_stmt, StatementFinalize>> m_kept;
};

/// Opens `path` with `flags`; on failure the half-open handle is closed.
Result<Connection> open(const std::filesystem::path& path, int flags);

/// One prepared statement with positional parameters (?1, ?2, ...).
class Statement {
 public:
  static Result<Statement> prepare(const Connection& connection, std::string_view sql);
  /// The connection's kept statement of `sql`, prepared at its first use: for statements that
  /// run often, where preparing each time would cost more than running. `sql` must be a
  /// constant (it is kept by its address). The handle resets the statement and clears its
  /// bindings when it goes away; one handle of a text at a time.
  static Result<Statement> reused(const Connection& connection, const char* sql);

  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_optional_text(int index, const std::optional<std::string>& text);
  Result<void> bind_int64(int index, std::int64_t value);

  /// Advances: true while a row is available, false when done.
  Result<bool> step();
  /// Steps to the end, discarding rows.
  Result<void> run();

  sqlite3_stmt* get() const { return m_stmt.get(); }

 private:
  // Finalises a statement of its own; resets a kept one for its next use.
  struct Release {
    bool kept = false;
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool kept = false) : m_db(db), m_stmt(stmt, Release{kept}) {}
  Result<void> check_bind(int rc);

  sqlite3* m_db = nullptr;
  std::unique_ptr<sqlite3_stmt, Release> m_stmt;
};

/// A deferred transaction; rolled back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(const Connection& connection);
  Transaction(Transaction&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  /// Commits; a failed commit is rolled back and its error answered.
  Result<void> commit();

 private:
  explicit Transaction(const Connection* db) : m_db(db) {}
  const Connection* m_db;
};

}  // namespace quorvin::cache::sql
