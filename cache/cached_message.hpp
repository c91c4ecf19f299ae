#pragma once
// The message record that crosses the message-cache commands. `seq` is an integer here and in
// the database and travels as its decimal text; `message_json` is the interface's whole message
// record, kept as opaque text (absent: NULL in the database, null in JSON).

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace quorvin::cache {

struct CachedMessage {
  std::string id;
  std::string conversation_id;
  std::string sender_user_id;
  std::int64_t seq = 0;
  std::string text;
  std::string accepted_at;
  std::optional<std::string> message_json;
  bool operator==(const CachedMessage&) const = default;
};

/// The reply form: id, conversationId, senderUserId, seq (a decimal string), text, acceptedAt,
/// messageJson (null when absent), in that order.
void to_json(platform::Json& json, const CachedMessage& message);

/// Maps a row of (id, conversation_id, sender_user_id, seq, text, accepted_at, message_json).
/// A column of another SQLite type than the record expects is an error.
Result<CachedMessage> read_cached_message_row(sqlite3_stmt* row);

/// Appends the reply form of such a row (what to_json of its record dumps) to `out`; on the
/// same column type errors as read_cached_message_row it fails, `out` then partly written.
Result<void> append_cached_message_row_json(sqlite3_stmt* row, platform::Bytes& out);

/// Appends `text` as a JSON string, as the reply's dump writes it: UTF-8 kept as it is,
/// control characters escaped, and each invalid UTF-8 sequence replaced by U+FFFD.
void append_json_string(platform::Bytes& out, std::string_view text);

}  // namespace quorvin::cache
