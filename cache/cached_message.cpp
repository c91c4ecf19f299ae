#include "cache/cached_message.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

// Appends `literal` (a constant of the reply's fixed punctuation and keys).
void append(platform::Bytes& out, std::string_view literal) { out.insert(out.end(), literal.begin(), literal.end()); }

// The length of the valid UTF-8 sequence that starts `text` with the byte at `at` (at least
// 0x80), or 0 when it is invalid; `valid` then holds how many of its bytes were valid before
// the failing one (a truncated or broken sequence), the same rule the dump's decoder follows:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::size_t& valid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the byte after the lead
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    valid = 0;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) {
      valid = i;
      return 0;
    }
    const unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
      valid = i;
      return 0;
    }
  }
  return length;
}

// The bytes a JSON string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> json_plain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The end of the run of plain bytes from `at`: eight at a time while a word holds none that
// needs escaping or checking (a control, '"', '\\', or a byte from 0x80), then byte by byte.
std::size_t plain_run_end(const unsigned char* in, std::size_t at, std::size_t size) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  while (at + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, in + at, 8);
    if ((word & highs) | ((word - ones * 0x20) & highs) | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\')))
      break;
    at += 8;
  }
  while (at < size && json_plain[in[at]]) ++at;
  return at;
}

Result<std::string_view> text_view(sqlite3_stmt* row, int index) {
  int type = sqlite3_column_type(row, index);
  if (type != SQLITE_TEXT) return column_type_error(index, type);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
  return std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(row, index)));
}

}  // namespace

void append_json_string(platform::Bytes& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  // Room for the text, its quotes and a few escapes, written through a pointer; more is added
  // (geometrically, by the vector) only when escapes outgrow it, and the rest is cut at the end.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = out.size();
  out.resize(at + size + size / 8 + 16);
  auto ensure = [&](std::size_t more) {
    // `more` includes the closing quote, so the last write always fits.
    if (out.size() - at < more + 1) out.resize(std::max(at + more + 1, out.size() + out.size() / 2));
  };
  auto put = [&](std::string_view bytes) {
    ensure(bytes.size());
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
  };
  out[at++] = '"';
  std::size_t i = 0;
  while (i < size) {
    // A run of bytes that stand as they are.
    std::size_t run = plain_run_end(in, i, size);
    if (run > i) {
      put(std::string_view(text.data() + i, run - i));
      i = run;
      if (i == size) break;
    }
    const unsigned char c = in[i];
    if (c >= 0x80) {
      std::size_t valid = 0;
      if (std::size_t length = utf8_sequence(text, i, valid)) {
        put(text.substr(i, length));
        i += length;
      } else {
        // One replacement for the broken sequence; the byte that broke it starts afresh.
        put(replacement);
        i += valid == 0 ? 1 : valid;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\t':
        put("\\t");
        break;
      case '\n':
        put("\\n");
        break;
      case '\f':
        put("\\f");
        break;
      case '\r':
        put("\\r");
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0f]};
        put(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  out[at++] = '"';
  out.resize(at);
}

Result<void> append_cached_message_row_json(sqlite3_stmt* row, platform::Bytes& out) {
  static constexpr std::string_view keys[] = {"{\"id\":", ",\"conversationId\":", ",\"senderUserId\":"};
  for (int i = 0; i < 3; ++i) {
    auto text = text_view(row, i);
    if (!text) return text.error();
    append(out, keys[i]);
    append_json_string(out, *text);
  }
  if (int type = sqlite3_column_type(row, 3); type != SQLITE_INTEGER) return column_type_error(3, type);
  append(out, ",\"seq\":\"");
  append(out, std::to_string(sqlite3_column_int64(row, 3)));
  append(out, "\",\"text\":");
  auto text = text_view(row, 4);
  if (!text) return text.error();
  append_json_string(out, *text);
  auto accepted = text_view(row, 5);
  if (!accepted) return accepted.error();
  append(out, ",\"acceptedAt\":");
  append_json_string(out, *accepted);
  append(out, ",\"messageJson\":");
  if (sqlite3_column_type(row, 6) == SQLITE_NULL) {
    append(out, "null}");
    return success();
  }
  auto json = text_view(row, 6);
  if (!json) return json.error();
  append_json_string(out, *json);
  out.push_back('}');
  return success();
}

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
