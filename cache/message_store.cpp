// Storing a batch of cached messages: insert or merge each record under rules that keep what
// the cache already knows (a recall stays, a quote marked recalled stays marked, a deleted
// message never comes back), then rewrite quotes of deleted and recalled messages.

#include "cache/message_db.hpp"

namespace quorvin::cache {
namespace {

#define QUORVIN_FLOOR "COALESCE((SELECT value FROM cache_meta WHERE key = 'floor'), '')"
// The stored row `t` counts as recalled when its JSON is valid and `$.recalledAt` is not null.
#define QUORVIN_RECALLED(t) \
  "(json_valid(" t ".message_json) AND json_extract(" t ".message_json, '$.recalledAt') IS NOT NULL)"

// ?1 id, ?2 conversation id, ?3 sender, ?4 seq, ?5 text, ?6 accepted at, ?7 message JSON.
// Only a clash on the id merges; a clash on (conversation_id, seq) fails the statement.
constexpr const char* upsert_sql =
    "INSERT INTO messages (id, conversation_id, sender_user_id, seq, text, accepted_at, message_json) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
    "WHERE ?1 > " QUORVIN_FLOOR " AND NOT EXISTS (SELECT 1 FROM deleted_messages WHERE id = ?1) "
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

// A quote of a message at or below the floor or tombstoned is dropped (the key stays, null).
constexpr const char* drop_stale_quote_sql =
    "UPDATE messages SET message_json = json_set(message_json, '$.quote', NULL) "
    "WHERE id = ?1 AND json_valid(message_json) "
    "AND (json_extract(message_json, '$.quote.messageId') <= " QUORVIN_FLOOR
    " "
    "OR json_extract(message_json, '$.quote.messageId') IN (SELECT id FROM deleted_messages))";

// The row itself and the rows quoting it, in the record's conversation, whose quoted message
// is cached and recalled, get their quote marked recalled.
constexpr const char* propagate_recall_sql =
    "UPDATE messages SET message_json = json_set(message_json, '$.quote.summary', '原消息已撤回', "
    "'$.quote.recalled', json('true')) "
    "WHERE conversation_id = ?2 AND json_valid(message_json) "
    "AND (id = ?1 OR json_extract(message_json, '$.quote.messageId') = ?1) "
    "AND json_extract(message_json, '$.quote.recalled') IS NOT 1 "
    "AND EXISTS (SELECT 1 FROM messages AS quoted "
    "WHERE quoted.id = json_extract(messages.message_json, '$.quote.messageId') "
    "AND " QUORVIN_RECALLED("quoted") ")";

// Binds the record's first `fields` fields in column order to ?1, ?2, ... and runs.
Result<void> run_bound(const sql::Connection& db, const char* sql, const CachedMessage& record, int fields) {
  auto statement = sql::Statement::prepare(db, sql);
  if (!statement) return statement.error();
  const std::string* texts[] = {&record.id, &record.conversation_id, &record.sender_user_id};
  for (int i = 0; i < fields && i < 3; ++i)
    if (auto bound = statement->bind_text(i + 1, *texts[i]); !bound) return bound;
  if (fields > 3) {
    if (auto bound = statement->bind_int64(4, record.seq); !bound) return bound;
    if (auto bound = statement->bind_text(5, record.text); !bound) return bound;
    if (auto bound = statement->bind_text(6, record.accepted_at); !bound) return bound;
    if (auto bound = statement->bind_optional_text(7, record.message_json); !bound) return bound;
  }
  return statement->run();
}

}  // namespace

Result<void> upsert_message(const sql::Connection& db, const CachedMessage& record) {
  if (auto stored = run_bound(db, upsert_sql, record, 7); !stored) return stored;
  if (auto dropped = run_bound(db, drop_stale_quote_sql, record, 1); !dropped) return dropped;
  return run_bound(db, propagate_recall_sql, record, 2);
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
