// Loading, deleting and pruning cached messages. Message ids are the service's random
// identifiers: they are compared for equality only. "Newest" is the latest `accepted_at`
// (ISO 8601 text, which sorts in time order), ties broken by the later row.

#include "cache/message_db.hpp"

namespace quorvin::cache {
namespace {

constexpr const char* load_sql =
    "SELECT id, conversation_id, sender_user_id, seq, text, accepted_at, message_json FROM ("
    "SELECT * FROM messages WHERE conversation_id = ?1 AND seq > ?2 ORDER BY seq DESC LIMIT 200) "
    "ORDER BY seq ASC";

constexpr const char* tombstone_sql = "INSERT INTO deleted_messages (id) VALUES (?1) ON CONFLICT(id) DO NOTHING";
constexpr const char* delete_row_sql = "DELETE FROM messages WHERE id = ?1 AND conversation_id = ?2";
constexpr const char* mark_quotes_deleted_sql =
    "UPDATE messages SET message_json = json_set(message_json, '$.quote.summary', '原消息已删除', "
    "'$.quote.recalled', json('true')) "
    "WHERE conversation_id = ?2 AND json_valid(message_json) "
    "AND json_extract(message_json, '$.quote.messageId') = ?1";

// Keep the 5,000 latest tombstones; rowids grow with every insertion. Run only when there are
// more (a count walks the table's pages, not its rows).
constexpr const char* count_tombstones_sql = "SELECT count(*) FROM deleted_messages";
constexpr const char* prune_tombstones_sql =
    "DELETE FROM deleted_messages WHERE rowid IN ("
    "SELECT rowid FROM deleted_messages ORDER BY rowid DESC LIMIT -1 OFFSET 5000)";

// Keep the 5,000 newest messages and 64 MiB of text and JSON, counted from the newest down.
constexpr const char* count_messages_sql = "SELECT count(*) FROM messages";
constexpr const char* page_count_sql = "PRAGMA page_count";
constexpr const char* free_page_count_sql = "PRAGMA freelist_count";
constexpr const char* page_size_sql = "PRAGMA page_size";
// The whole pass: a running byte total over every row, in the order newest first.
constexpr const char* prune_messages_by_size_sql =
    "DELETE FROM messages WHERE rowid IN ("
    "SELECT rowid FROM (SELECT rowid, row_number() OVER newest AS position, "
    "sum(length(CAST(text AS BLOB)) + coalesce(length(CAST(message_json AS BLOB)), 0)) OVER newest AS total "
    "FROM messages WINDOW newest AS (ORDER BY accepted_at DESC, rowid DESC "
    "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)) "
    "WHERE position > 5000 OR total > 67108864)";
// When the byte budget cannot be reached: the ?1 oldest rows, those after the 5,000 newest in
// the same order (newest by accepted_at, then by the later row).
constexpr const char* prune_oldest_messages_sql =
    "DELETE FROM messages WHERE rowid IN ("
    "SELECT rowid FROM messages ORDER BY accepted_at ASC, rowid ASC LIMIT ?1)";

Result<std::int64_t> single_integer(const sql::Connection& db, const char* sql) {
  auto statement = sql::Statement::reused(db, sql);
  if (!statement) return statement.error();
  auto row = statement->step();
  if (!row) return row.error();
  if (!*row) return make_error("no result");
  return sqlite3_column_int64(statement->get(), 0);
}

Result<void> run_for_id(const sql::Connection& db, const char* sql, std::string_view id,
                        std::string_view conversation_id, bool with_conversation) {
  auto statement = sql::Statement::reused(db, sql);
  if (!statement) return statement.error();
  if (auto bound = statement->bind_text(1, id); !bound) return bound;
  if (with_conversation)
    if (auto bound = statement->bind_text(2, conversation_id); !bound) return bound;
  return statement->run();
}

}  // namespace

Result<std::vector<CachedMessage>> load_messages(const sql::Connection& db, std::string_view conversation_id,
                                                 std::int64_t lower_seq) {
  auto statement = sql::Statement::reused(db, load_sql);
  if (!statement) return statement.error();
  if (auto bound = statement->bind_text(1, conversation_id); !bound) return bound.error();
  if (auto bound = statement->bind_int64(2, lower_seq); !bound) return bound.error();
  std::vector<CachedMessage> messages;
  for (;;) {
    auto row = statement->step();
    if (!row) return row.error();
    if (!*row) return messages;
    auto message = read_cached_message_row(statement->get());
    if (!message) return message.error();
    messages.push_back(std::move(message).value());
  }
}

Result<platform::JsonText> load_messages_json(const sql::Connection& db, std::string_view conversation_id,
                                              std::int64_t lower_seq) {
  auto statement = sql::Statement::reused(db, load_sql);
  if (!statement) return statement.error();
  if (auto bound = statement->bind_text(1, conversation_id); !bound) return bound.error();
  if (auto bound = statement->bind_int64(2, lower_seq); !bound) return bound.error();
  platform::JsonText reply;
  reply.bytes.push_back('[');
  for (std::size_t rows = 0;; ++rows) {
    auto row = statement->step();
    if (!row) return row.error();
    if (!*row) break;
    if (rows == 0) {
      // Room for a full page of rows the size of the first, so the text is rarely moved.
      const auto first = static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 4)) +
                         static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 6)) + 256;
      reply.bytes.reserve(first * max_messages_per_load * 9 / 8);
    } else {
      reply.bytes.push_back(',');
    }
    if (auto written = append_cached_message_row_json(statement->get(), reply.bytes); !written) return written.error();
  }
  reply.bytes.push_back(']');
  return reply;
}

Result<void> delete_messages(const sql::Connection& db, std::string_view conversation_id,
                             const std::vector<std::string>& ids) {
  // The commit below need not sync the log itself: the truncating checkpoint syncs the log before
  // it copies it into the database, so the deletion is on disk when this answers, with one sync
  // less. Every other transaction keeps syncing its own commit.
  if (auto relaxed = db.execute_batch("PRAGMA synchronous=NORMAL;"); !relaxed) return relaxed;
  struct SyncEachCommit {
    const sql::Connection& db;
    ~SyncEachCommit() { (void)db.execute_batch("PRAGMA synchronous=FULL;"); }
  } restore{db};
  {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return transaction.error();
    for (const auto& id : ids) {
      if (auto done = run_for_id(db, tombstone_sql, id, conversation_id, false); !done) return done;
      if (auto done = run_for_id(db, delete_row_sql, id, conversation_id, true); !done) return done;
      if (auto done = run_for_id(db, mark_quotes_deleted_sql, id, conversation_id, true); !done) return done;
    }
    if (auto pruned = prune_message_cache(db); !pruned) return pruned;
    if (auto committed = transaction->commit(); !committed) return committed;
  }
  // Copy the log into the database and truncate it: deleted content must not stay in the log.
  return db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
}

Result<void> prune_message_cache(const sql::Connection& db) {
  auto tombstones = single_integer(db, count_tombstones_sql);
  if (!tombstones) return tombstones.error();
  if (*tombstones > static_cast<std::int64_t>(max_tombstones)) {
    auto statement = sql::Statement::reused(db, prune_tombstones_sql);
    if (!statement) return statement.error();
    if (auto pruned = statement->run(); !pruned) return pruned;
  }

  // The stored text and JSON cannot exceed the database's pages in use: while those stay within
  // the byte budget, only the count can be over, and the pass over every row's bytes is not needed.
  auto pages = single_integer(db, page_count_sql);
  if (!pages) return pages.error();
  auto free_pages = single_integer(db, free_page_count_sql);
  if (!free_pages) return free_pages.error();
  auto page_size = single_integer(db, page_size_sql);
  if (!page_size) return page_size.error();
  if ((*pages - *free_pages) * *page_size > static_cast<std::int64_t>(max_bytes_kept)) {
    auto statement = sql::Statement::reused(db, prune_messages_by_size_sql);
    if (!statement) return statement.error();
    return statement->run();
  }
  auto messages = single_integer(db, count_messages_sql);
  if (!messages) return messages.error();
  if (*messages <= static_cast<std::int64_t>(max_messages_kept)) return success();
  auto statement = sql::Statement::reused(db, prune_oldest_messages_sql);
  if (!statement) return statement.error();
  if (auto bound = statement->bind_int64(1, *messages - static_cast<std::int64_t>(max_messages_kept)); !bound)
    return bound;
  return statement->run();
}

}  // namespace quorvin::cache
