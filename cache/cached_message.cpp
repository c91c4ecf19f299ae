#include "cache/cached_message.hpp"

#include <array>
#include <string_view>

namespace quorvin::cache {
namespace {

constexpr std::array<std::string_view, 7> column_names = {"id",   "conversation_id", "sender_user_id", "seq",
                                                          "text", "accepted_at",     "message_json"};

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

Error column_type_error(int index, int type) {
  return make_error("Invalid column type " + std::string(type_name(type)) + " at index: " + std::to_string(index) +
                    ", name: " + std::string(column_names[static_cast<std::size_t>(index)]));
}

Result<std::string> text_column(sqlite3_stmt* row, int index) {
  int type = sqlite3_column_type(row, index);
  if (type != SQLITE_TEXT) return column_type_error(index, type);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
  return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(row, index)));
}

}  // namespace

void to_json(platform::Json& json, const CachedMessage& message) {
  json = platform::Json::object();
  json["id"] = message.id;
  json["conversationId"] = message.conversation_id;
  json["senderUserId"] = message.sender_user_id;
  json["seq"] = std::to_string(message.seq);
  json["text"] = message.text;
  json["acceptedAt"] = message.accepted_at;
  json["messageJson"] = message.message_json ? platform::Json(*message.message_json) : platform::Json(nullptr);
}

Result<CachedMessage> read_cached_message_row(sqlite3_stmt* row) {
  CachedMessage message;
  std::string* texts[] = {&message.id, &message.conversation_id, &message.sender_user_id};
  for (int i = 0; i < 3; ++i) {
    auto text = text_column(row, i);
    if (!text) return text.error();
    *texts[i] = std::move(text).value();
  }
  if (int type = sqlite3_column_type(row, 3); type != SQLITE_INTEGER) return column_type_error(3, type);
  message.seq = sqlite3_column_int64(row, 3);
  auto text = text_column(row, 4);
  if (!text) return text.error();
  message.text = std::move(text).value();
  auto accepted = text_column(row, 5);
  if (!accepted) return accepted.error();
  message.accepted_at = std::move(accepted).value();
  if (sqlite3_column_type(row, 6) != SQLITE_NULL) {
    auto json = text_column(row, 6);
    if (!json) return json.error();
    message.message_json = std::move(json).value();
  }
  return message;
}

}  // namespace quorvin::cache
