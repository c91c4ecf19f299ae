/*
 * Reads the record arguments of commands from JSON and describes the same records for the contract
 * file. Both jobs run off one Shape per record: read_shape() passes it to read_record(), which
 * applies each Field's reader to the record, and describe_shape() turns it into JSON. A change to
 * a shape thus alters the reading and the contract together. A mismatch is returned as an error,
 * and the first one ends the read.
 */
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
  // Concerns only a key that is absent from an object; a present value, null included, is given to
  // the reader.
  bool required;
  std::string_view type;  // as the contract file names it
  std::function<Result<void>(Record&, const Json&)> read;
};

template <class Record>
Field<Record> text_field(std::string_view key, std::string Record::*member) {
  return {key, true, "text", [member](Record& record, const Json& value) -> Result<void> {
            auto text = read_text(value);
            if (!text) return text.error();
            record.*member = std::move(text).value();
            return success();
          }};
}

// Whether the key is required varies between records: unreadCount may be missing from a
// MessageNotification, which then keeps its default of 1, but not from a NotificationUnread.
template <class Record>
Field<Record> u64_field(std::string_view key, bool required, std::uint64_t Record::*member) {
  return {key, required, "u64", [member](Record& record, const Json& value) -> Result<void> {
            auto number = read_u64(value);
            if (!number) return number.error();
            record.*member = *number;
            return success();
          }};
}

template <class Record>
Field<Record> optional_text_field(std::string_view key, std::optional<std::string> Record::*member) {
  return {key, false, "text?", [member](Record& record, const Json& value) -> Result<void> {
            if (value.is_null()) {
              record.*member = std::nullopt;
              return success();
            }
            if (!value.is_string()) return make_error(invalid_type(value, expected_text_or_null));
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
    // Goes by the shape's order and not by the order of keys in the JSON, so the same faulty
    // object gives the same error however the page wrote it. Keys that match no field are never
    // looked at.
    for (const auto& field : fields) {
      auto it = value.find(field.key);
      if (it == value.end()) continue;
      if (auto read = field.read(record, *it); !read) return read.error();
    }
    // Example for a MessageNotification: {"messageSeq": 5} fails on the type of messageSeq in the
    // loop above, before the missing id is noticed, while {"messageSeq": null} passes that loop
    // and reports the missing id here.
    for (const auto& field : fields)
      if (field.required && !value.contains(field.key)) return make_error(missing_field(field.key));
    return record;
  }
  if (positional && value.is_array()) {
    // A MessageNotification takes 5 to 7 elements: 4 fail here, 8 fail at the next check. Both
    // checks come before the loop, which uses the element's position as index into fields and
    // would run past its end with more than N.
    if (value.size() < min_elements)
      return make_error(
          invalid_length(value.size(), expected_positional(name, N)));
    if (value.size() > N) return make_error(invalid_length(value.size(), expected_fewer_elements));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = fields[i].read(record, value[i]); !read) return read.error();
    return record;
  }
  // Reached by plain values and also by an array when the shape is not positional, as for
  // CachedMessage.
  return make_error(invalid_type(value, expected_struct(name)));
}

// Specific to CachedMessage, where seq is an integer that travels as text: the value has to pass
// as text first and as a decimal in range second, so either step can supply the error.
Field<CachedMessage> seq_field() {
  return {"seq", true, "seq", [](CachedMessage& record, const Json& value) -> Result<void> {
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
  // A plus is dropped because std::from_chars does not accept one. A second sign, as in "--5",
  // stays among the digits and is refused by the loop below.
  auto digits = (negative || text.front() == '+') ? text.substr(1) : text;
  if (digits.empty()) return make_error("invalid digit found in string");
  for (char c : digits)
    if (c < '0' || c > '9') return make_error("invalid digit found in string");
  // The minus goes back on before the conversion, as -9223372036854775808 has no positive
  // counterpart in 64 signed bits; converting the digits alone and negating would refuse it.
  std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (error == std::errc::result_out_of_range)
    return make_error(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size())
    return make_error("invalid digit found in string");
  return value;
}

namespace {

// How each record is read: its fields in order, and whether (and from how many elements) an
// array is read by position.
template <class Record, std::size_t N>
struct Shape {
  std::string_view name;
  std::array<Field<Record>, N> fields;
  bool positional;
  // Has an effect only when positional is true.
  std::size_t min_elements;
};

const auto& notification_shape() {
  using R = MessageNotification;
  // The order of the fields also gives each array position its meaning. The minimum of 5 covers id
  // to body; an array may stop there because unreadCount and messageSeq, the last two, are not
  // required.
  static const Shape<R, 7> shape{"MessageNotification",
                                 {
                                     text_field<R>("id", &R::id),
                                     text_field<R>("conversationId", &R::conversation_id),
                                     text_field<R>("sessionId", &R::session_id),
                                     text_field<R>("title", &R::title),
                                     text_field<R>("body", &R::body),
                                     u64_field<R>("unreadCount", false, &R::unread_count),
                                     optional_text_field<R>("messageSeq", &R::message_seq),
                                 },
                                 true,
                                 5};
  return shape;
}

const auto& unread_shape() {
  using R = NotificationUnread;
  // All three fields are required, so the minimum equals the number of fields and an array must
  // have exactly 3 elements.
  static const Shape<R, 3> shape{"NotificationUnread",
                                 {
                                     text_field<R>("id", &R::id),
                                     text_field<R>("lastReadSeq", &R::last_read_seq),
                                     u64_field<R>("unreadCount", true, &R::unread_count),
                                 },
                                 true,
                                 3};
  return shape;
}

const auto& cached_message_shape() {
  using R = CachedMessage;
  static const Shape<R, 7> shape{"CachedMessage",
                                 {
                                     text_field<R>("id", &R::id),
                                     text_field<R>("conversationId", &R::conversation_id),
                                     text_field<R>("senderUserId", &R::sender_user_id),
                                     seq_field(),
                                     text_field<R>("text", &R::text),
                                     text_field<R>("acceptedAt", &R::accepted_at),
                                     optional_text_field<R>("messageJson", &R::message_json),
                                 },
                                 false,
                                 0};
  return shape;
}

template <class Record, std::size_t N>
Result<Record> read_shape(const Json& value, const Shape<Record, N>& shape) {
  return read_record(value, shape.name, shape.fields, shape.positional, shape.min_elements);
}

template <class Record, std::size_t N>
Json describe_shape(const Shape<Record, N>& shape) {
  Json fields = Json::array();
  for (const auto& field : shape.fields)
    fields.push_back({{"key", field.key}, {"type", field.type}, {"required", field.required}});
  Json described{{"fields", std::move(fields)}, {"positional", shape.positional}};
  if (shape.positional) described["minElements"] = shape.min_elements;
  return described;
}

}  // namespace

Result<MessageNotification> read_message_notification(const Json& value) { return read_shape(value, notification_shape()); }

Result<NotificationUnread> read_notification_unread(const Json& value) { return read_shape(value, unread_shape()); }

Result<CachedMessage> read_cached_message(const Json& value) { return read_shape(value, cached_message_shape()); }

Json decimal_error_texts() {
  // The texts come from failed calls of the parser itself and so cannot drift from it. Each input
  // has to fail, since message() is asked without a check: the two long ones lie one above the
  // largest and one below the smallest signed 64-bit value.
  auto text = [](std::string_view input) { return parse_decimal_i64(input).message(); };
  return {{"empty", text("")},
          {"invalidDigit", text("x")},
          {"tooLarge", text("9223372036854775808")},
          {"tooSmall", text("-9223372036854775809")}};
}

Json record_shapes() {
  Json shapes;
  shapes["MessageNotification"] = describe_shape(notification_shape());
  shapes["NotificationUnread"] = describe_shape(unread_shape());
  shapes["CachedMessage"] = describe_shape(cached_message_shape());
  return shapes;
}

}  // namespace quorvin::shell
