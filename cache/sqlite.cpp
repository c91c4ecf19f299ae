/*
 * Wraps the SQLite C calls so that each failure comes back as a Result carrying a message text. A
 * Statement is either its own, finalised when it goes, or borrowed from the connection's kept ones
 * and only reset. Binding comes before step or run, and a Transaction encloses such work until
 * commit, or else its destructor rolls back. The Connection must outlive the statements and
 * transactions made from it, since they hold plain pointers.
 */
#include "cache/sqlite.hpp"

namespace quorvin::cache::sql {

Error Connection::error() const {
  const char* text = m_db ? sqlite3_errmsg(m_db.get()) : nullptr;
  return make_error(text ? text : "database error");
}

Result<void> Connection::execute_batch(const char* sql) const {
  char* message = nullptr;
  int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return success();
  // SQLite may fail without giving a message, so the text of the result code stands in. It is
  // copied first because sqlite3_free releases the buffer.
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return make_error(std::move(text));
}

Result<Connection> open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must be closed. Taking
  // ownership before looking at `rc` covers that path, and the handle is still open when its error
  // text is read.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return make_error(sqlite3_errstr(rc));
    return connection.error();
  }
  return connection;
}

Result<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return connection.error();
  }
  return Statement(connection.get(), stmt);
}

Result<Statement> Statement::reused(const Connection& connection, const char* sql) {
  // The key is the pointer, not the characters, so equal texts at two addresses are prepared
  // twice.
  auto& kept = connection.m_kept[sql];
  if (!kept) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(connection.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      // Removes the empty entry that the lookup above created; `kept` refers to nothing after
      // this.
      connection.m_kept.erase(sql);
      return connection.error();
    }
    kept.reset(stmt);
  }
  return Statement(connection.get(), kept.get(), true);
}

void Statement::Release::operator()(sqlite3_stmt* stmt) const {
  if (!kept) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  // A reset alone keeps the bound values, and the next use would start with them.
  sqlite3_clear_bindings(stmt);
}

Result<void> Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return success();
  return make_error(sqlite3_errmsg(m_db));
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before the
  // statement runs.
  return check_bind(sqlite3_bind_text64(m_stmt.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
  if (!text) return check_bind(sqlite3_bind_null(m_stmt.get(), index));
  return bind_text(index, *text);
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(m_stmt.get(), index, value));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(m_stmt.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return make_error(sqlite3_errmsg(m_db));
}

Result<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return more.error();
    if (!*more) return success();
  }
}

Result<Transaction> Transaction::begin(const Connection& connection) {
  // BEGIN fails when a transaction is already open, so these cannot be nested on one connection.
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) return begun.error();
  return Transaction(&connection);
}

Transaction::~Transaction() {
  // Some errors make SQLite roll back by itself; autocommit is then on again and there is nothing
  // left to undo. A moved-from or committed object has a null m_db.
  if (m_db && !sqlite3_get_autocommit(m_db->get())) sqlite3_exec(m_db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  const Connection* db = m_db;
  auto committed = db->execute_batch("COMMIT");
  if (committed) m_db = nullptr;
  // On failure the destructor rolls back whatever is still open.
  return committed;
}

}  // namespace quorvin::cache::sql
