// Storing a batch of cached messages: insert or merge each record under rules that keep what
// the cache already knows (a recall stays, a quote marked recalled stays marked, a deleted
// message never comes back), then rewrite quotes of deleted and recalled messages.

#include "cache/message_db.hpp"

namespace quorvin::cache {
namespace {

// The stored row `t` counts as recalled when its JSON is valid and `$.recalledAt` is not null.
#define QUORVIN_RECALLED(t) \
  "(json_valid(" t ".message_json) AND json_extract(" t ".message_json, '$.recalledAt') IS NOT NULL)"

// A record is stored unless its id is empty or tombstoned.
#define QUORVIN_STORABLE "?1 <> '' AND NOT EXISTS (SELECT 1 FROM deleted_messages WHERE id = ?1)"

// ?1 id, ?2 conversation id, ?3 sender, ?4 seq, ?5 text, ?6 accepted at, ?7 message JSON.
// A record new to the cache is the service's current message for its sequence number: a row
// of another id that still holds the pair is stale and gives way, or the pair would clash and
// fail every batch carrying this record for as long as the stale row is cached.
constexpr const char* replace_stale_pair_sql =
    "DELETE FROM messages WHERE conversation_id = ?2 AND seq = ?4 AND id <> ?1 AND " QUORVIN_STORABLE
    " AND NOT EXISTS (SELECT 1 FROM messages WHERE id = ?1)";

// Only a clash on the id merges; the stored conversation, sender and seq stay.
constexpr const char* upsert_sql =
    "INSERT INTO messages (id, conversation_id, sender_user_id, seq, text, accepted_at, message_json) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
    "WHERE " QUORVIN_STORABLE " "
    "ON CONFLICT(id) DO UPDATE SET "
    "text = CASE WHEN " QUORVIN_RECALLED("messages") " THEN messages.text ELSE excluded.text END, "
    "accepted_at = excluded.accepted_at, "
    "message_json = CASE "
    "WHEN " QUORVIN_RECALLED("messages") " THEN messages.message_json "
    "WHEN json_valid(messages.message_json) AND json_valid(excluded.message_json) "
    "AND json_extract(messages.message_json, '$.quote.recalled') = 1 "
    "AND json_extract(messages.message_json, '$.quote.messageId') = "
    "json_extract(excluded.message_json, '$.quote.messageId') "
    "THEN json_set(excluded.message_json, '$.quote', json(json_extract(messages.message_json, '$.quote'))) "
    "ELSE excluded.message_json END";

// A quote of a tombstoned message is dropped (the key stays, null).
constexpr const char* drop_stale_quote_sql =
    "UPDATE messages SET message_json = json_set(message_json, '$.quote', NULL) "
    "WHERE id = ?1 AND json_valid(message_json) "
    "AND json_extract(message_json, '$.quote.messageId') IN (SELECT id FROM deleted_messages)";

// The row itself and the rows quoting it, in the record's conversation, whose quoted message
// is cached and recalled, get their quote marked recalled. The candidates are found through
// the id and the quote-source index; the unary + keeps the planner from walking the whole
// conversation instead (and parsing every row's JSON on the way).
constexpr const char* propagate_recall_sql =
    "UPDATE messages SET message_json = json_set(message_json, '$.quote.summary', '原消息已撤回', "
    "'$.quote.recalled', json('true')) "
    "WHERE rowid IN (SELECT rowid FROM messages WHERE id = ?1 UNION ALL SELECT rowid FROM messages "
    "WHERE json_valid(message_json) AND json_extract(message_json, '$.quote.messageId') = ?1) "
    "AND +conversation_id = ?2 AND json_valid(message_json) "
    "AND json_extract(message_json, '$.quote.recalled') IS NOT 1 "
    "AND EXISTS (SELECT 1 FROM messages AS quoted "
    "WHERE quoted.id = json_extract(messages.message_json, '$.quote.messageId') "
    "AND " QUORVIN_RECALLED("quoted") ")";

// Binds the record's fields in column order to ?1, ?2, ... as far as the statement uses them,
// and runs it.
Result<void> run_bound(const sql::Connection& db, const char* sql, const CachedMessage& record) {
  auto statement = sql::Statement::reused(db, sql);
  if (!statement) return statement.error();
  const int used = sqlite3_bind_parameter_count(statement->get());
  const std::string* texts[] = {&record.id, &record.conversation_id, &record.sender_user_id};
  for (int i = 0; i < used && i < 3; ++i)
    if (auto bound = statement->bind_text(i + 1, *texts[i]); !bound) return bound;
  if (used >= 4)
    if (auto bound = statement->bind_int64(4, record.seq); !bound) return bound;
  if (used >= 7) {
    if (auto bound = statement->bind_text(5, record.text); !bound) return bound;
    if (auto bound = statement->bind_text(6, record.accepted_at); !bound) return bound;
    if (auto bound = statement->bind_optional_text(7, record.message_json); !bound) return bound;
  }
  return statement->run();
}

}  // namespace

Result<void> upsert_message(const sql::Connection& db, const CachedMessage& record) {
  if (auto replaced = run_bound(db, replace_stale_pair_sql, record); !replaced) return replaced;
  if (auto stored = run_bound(db, upsert_sql, record); !stored) return stored;
  if (auto dropped = run_bound(db, drop_stale_quote_sql, record); !dropped) return dropped;
  return run_bound(db, propagate_recall_sql, record);
}

Result<void> store_messages(const sql::Connection& db, const std::vector<CachedMessage>& records) {
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.error();
  for (const auto& record : records)
    if (auto stored = upsert_message(db, record); !stored) return stored;
  if (auto pruned = prune_message_cache(db); !pruned) return pruned;
  return transaction->commit();
}

}  // namespace quorvin::cache
