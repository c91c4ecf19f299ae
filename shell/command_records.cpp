#include "shell/command_records.hpp"

#include <array>
#include <charconv>
#include <functional>

namespace quorvin::shell {
namespace {

// One field of a record: its key and how its value is stored. A reader answers the mismatch.
template <class Record>
struct Field {
  std::string_view key;
  bool required;
  std::function<Result<void>(Record&, const Json&)> read;
};

template <class Record>
Field<Record> text_field(std::string_view key, std::string Record::*member) {
  return {key, true, [member](Record& record, const Json& value) -> Result<void> {
            auto text = read_text(value);
            if (!text) return text.error();
            record.*member = std::move(text).value();
            return success();
          }};
}

template <class Record>
Field<Record> u64_field(std::string_view key, bool required, std::uint64_t Record::*member) {
  return {key, required, [member](Record& record, const Json& value) -> Result<void> {
            auto number = read_u64(value);
            if (!number) return number.error();
            record.*member = *number;
            return success();
          }};
}

template <class Record>
Field<Record> optional_text_field(std::string_view key, std::optional<std::string> Record::*member) {
  return {key, false, [member](Record& record, const Json& value) -> Result<void> {
            if (value.is_null()) {
              record.*member = std::nullopt;
              return success();
            }
            if (!value.is_string()) return make_error(invalid_type(value, "a string or null"));
            record.*member = value.get<std::string>();
            return success();
          }};
}

// An object: every present field is checked in field order, then the first missing required
// field is reported. An array, where allowed, is read by position.
template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, std::string_view name, const std::array<Field<Record>, N>& fields,
                           bool positional, std::size_t min_elements) {
  Record record;
  if (value.is_object()) {
    for (const auto& field : fields) {
      auto it = value.find(field.key);
      if (it == value.end()) continue;
      if (auto read = field.read(record, *it); !read) return read.error();
    }
    for (const auto& field : fields)
      if (field.required && !value.contains(field.key)) return make_error(missing_field(field.key));
    return record;
  }
  if (positional && value.is_array()) {
    if (value.size() < min_elements)
      return make_error(
          invalid_length(value.size(), "struct " + std::string(name) + " with " + std::to_string(N) + " elements"));
    if (value.size() > N) return make_error(invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = fields[i].read(record, value[i]); !read) return read.error();
    return record;
  }
  return make_error(invalid_type(value, "struct " + std::string(name)));
}

Field<CachedMessage> seq_field() {
  return {"seq", true, [](CachedMessage& record, const Json& value) -> Result<void> {
            auto text = read_text(value);
            if (!text) return text.error();
            auto seq = parse_decimal_i64(*text);
            if (!seq) return seq.error();
            record.seq = *seq;
            return success();
          }};
}

}  // namespace

Result<std::int64_t> parse_decimal_i64(std::string_view text) {
  if (text.empty()) return make_error("cannot parse integer from empty string");
  bool negative = text.front() == '-';
  auto digits = (negative || text.front() == '+') ? text.substr(1) : text;
  if (digits.empty()) return make_error("invalid digit found in string");
  for (char c : digits)
    if (c < '0' || c > '9') return make_error("invalid digit found in string");
  std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (error == std::errc::result_out_of_range)
    return make_error(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size())
    return make_error("invalid digit found in string");
  return value;
}

Result<MessageNotification> read_message_notification(const Json& value) {
  using R = MessageNotification;
  static const std::array<Field<R>, 7> fields = {
      text_field<R>("id", &R::id),
      text_field<R>("conversationId", &R::conversation_id),
      text_field<R>("sessionId", &R::session_id),
      text_field<R>("title", &R::title),
      text_field<R>("body", &R::body),
      u64_field<R>("unreadCount", false, &R::unread_count),
      optional_text_field<R>("messageSeq", &R::message_seq),
  };
  return read_record(value, "MessageNotification", fields, true, 5);
}

Result<NotificationUnread> read_notification_unread(const Json& value) {
  using R = NotificationUnread;
  static const std::array<Field<R>, 3> fields = {
      text_field<R>("id", &R::id),
      text_field<R>("lastReadSeq", &R::last_read_seq),
      u64_field<R>("unreadCount", true, &R::unread_count),
  };
  return read_record(value, "NotificationUnread", fields, true, 3);
}

Result<CachedMessage> read_cached_message(const Json& value) {
  using R = CachedMessage;
  static const std::array<Field<R>, 7> fields = {
      text_field<R>("id", &R::id),
      text_field<R>("conversationId", &R::conversation_id),
      text_field<R>("senderUserId", &R::sender_user_id),
      seq_field(),
      text_field<R>("text", &R::text),
      text_field<R>("acceptedAt", &R::accepted_at),
      optional_text_field<R>("messageJson", &R::message_json),
  };
  return read_record(value, "CachedMessage", fields, false, 0);
}

}  // namespace quorvin::shell
