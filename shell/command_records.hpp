#pragma once
// The records that commands take as arguments, and their JSON readers: a notification, the
// unread state of a conversation and a cached message. Unknown keys are ignored; a missing key
// or a value of another type is refused with the reader's description.

#include <cstdint>
#include <optional>
#include <string>

#include "cache/cached_message.hpp"
#include "shell/command_args.hpp"

namespace quorvin::shell {

/// One message notification as the page sends it.
struct MessageNotification {
  std::string id;
  std::string conversation_id;
  std::string session_id;
  std::string title;
  std::string body;
  std::uint64_t unread_count = 1;
  std::optional<std::string> message_seq;
  /// Internal arrival order; never read from or written to JSON.
  std::uint64_t arrival = 0;
  bool operator==(const MessageNotification&) const = default;
};

/// The unread state of one conversation.
struct NotificationUnread {
  std::string id;
  std::string last_read_seq;
  std::uint64_t unread_count = 0;
  bool operator==(const NotificationUnread&) const = default;
};

/// One message of the local cache (cache/cached_message.hpp); `seq` travels as a decimal string.
using cache::CachedMessage;

/// A signed 64-bit decimal: optional "+" or "-", then digits only.
Result<std::int64_t> parse_decimal_i64(std::string_view text);

Result<MessageNotification> read_message_notification(const Json& value);
Result<NotificationUnread> read_notification_unread(const Json& value);
Result<CachedMessage> read_cached_message(const Json& value);

/// Each record's fields in reading order ({key, type, required}) and its positional form, for
/// the contract file that the page's fake shell reads its argument checks from.
Json record_shapes();
/// The errors of `parse_decimal_i64` ({empty, invalidDigit, tooLarge, tooSmall}), likewise.
Json decimal_error_texts();

template <>
struct JsonType<MessageNotification> {
  static std::string name() { return "MessageNotification"; }
  static Result<MessageNotification> read(const Json& value) { return read_message_notification(value); }
};
template <>
struct JsonType<NotificationUnread> {
  static std::string name() { return "NotificationUnread"; }
  static Result<NotificationUnread> read(const Json& value) { return read_notification_unread(value); }
};
template <>
struct JsonType<CachedMessage> {
  static std::string name() { return "CachedMessage"; }
  static Result<CachedMessage> read(const Json& value) { return read_cached_message(value); }
};

}  // namespace quorvin::shell
