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

// Two statements, in whatever transaction the caller has open.
constexpr const char* prune_batch =
    // 1. Keep the 5,000 latest tombstones; rowids grow with every insertion.
    "DELETE FROM deleted_messages WHERE rowid IN ("
    "SELECT rowid FROM deleted_messages ORDER BY rowid DESC LIMIT -1 OFFSET 5000);"
    // 2. Keep the 5,000 newest messages and 64 MiB of text and JSON, counted from the newest down.
    "DELETE FROM messages WHERE rowid IN ("
    "SELECT rowid FROM (SELECT rowid, row_number() OVER newest AS position, "
    "sum(length(CAST(text AS BLOB)) + coalesce(length(CAST(message_json AS BLOB)), 0)) OVER newest AS total "
    "FROM messages WINDOW newest AS (ORDER BY accepted_at DESC, rowid DESC "
    "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)) "
    "WHERE position > 5000 OR total > 67108864);";

Result<void> run_for_id(const sql::Connection& db, const char* sql, std::string_view id,
                        std::string_view conversation_id, bool with_conversation) {
  auto statement = sql::Statement::prepare(db, sql);
  if (!statement) return statement.error();
  if (auto bound = statement->bind_text(1, id); !bound) return bound;
  if (with_conversation)
    if (auto bound = statement->bind_text(2, conversation_id); !bound) return bound;
  return statement->run();
}

}  // namespace

Result<std::vector<CachedMessage>> load_messages(const sql::Connection& db, std::string_view conversation_id,
                                                 std::int64_t lower_seq) {
  auto statement = sql::Statement::prepare(db, load_sql);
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

Result<void> delete_messages(const sql::Connection& db, std::string_view conversation_id,
                             const std::vector<std::string>& ids) {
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

Result<void> prune_message_cache(const sql::Connection& db) { return db.execute_batch(prune_batch); }

}  // namespace quorvin::cache
