#pragma once
// The per-account message cache database: its file name, opening with schema and migration,
// and the operations the cache commands run on an open connection. Statements that run for
// every record or every command are prepared once per connection (Statement::reused); the
// caller serialises all use of a connection.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cached_message.hpp"
#include "cache/sqlite.hpp"
#include "platform/ipc.hpp"

namespace quorvin::cache {

/// Lowercase hex of the 32-byte BLAKE3 hash of `bytes`.
std::string blake3_hex(std::string_view bytes);
/// "messages-" + hex BLAKE3 of the user id + ".sqlite3"; any user id is safe as a file name.
std::string account_database_name(std::string_view user_id);

/// Opens (creating if missing) and prepares the database at `path`: WAL, secure deletion,
/// schema, migration to `message_json`, the quote-source index, then a prune. On any failure
/// after the open the connection is closed and the file is left as it is.
Result<sql::Connection> open_message_cache_db(const std::filesystem::path& path);

/// Stores a batch in one transaction, ending with a prune; the first error rolls it all back.
Result<void> store_messages(const sql::Connection& db, const std::vector<CachedMessage>& records);
/// Inserts or merges one record (inside the caller's transaction).
Result<void> upsert_message(const sql::Connection& db, const CachedMessage& record);

/// Messages of a conversation above `lower_seq`: the 200 greatest seq, ascending.
Result<std::vector<CachedMessage>> load_messages(const sql::Connection& db, std::string_view conversation_id,
                                                 std::int64_t lower_seq);
/// The same load written straight into the reply's JSON text: a list of the records' reply
/// form (to_json of CachedMessage), without building the records first.
Result<platform::JsonText> load_messages_json(const sql::Connection& db, std::string_view conversation_id,
                                              std::int64_t lower_seq);
/// Tombstones and removes the ids, rewrites the quotes of them, prunes, commits, then
/// checkpoints the write-ahead log so that removed content does not linger there.
Result<void> delete_messages(const sql::Connection& db, std::string_view conversation_id,
                             const std::vector<std::string>& ids);
/// Keeps the latest 5,000 tombstones, and the newest 5,000 messages (by `accepted_at`, then
/// insertion) within 64 MiB of text and JSON.
Result<void> prune_message_cache(const sql::Connection& db);

inline constexpr std::size_t max_tombstones = 5000;
inline constexpr std::size_t max_messages_kept = 5000;
inline constexpr std::uint64_t max_bytes_kept = 67108864;
inline constexpr std::size_t max_messages_per_load = 200;

}  // namespace quorvin::cache
