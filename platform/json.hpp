#pragma once
// The program's JSON value: arguments, replies, events and channel messages.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace quorvin::platform {

/// Objects keep their keys in insertion order, so a record is written in the order its writer
/// adds the keys; readers go by key. Lookups are linear, which suits the few keys of a record.
using Json = nlohmann::ordered_json;

/// Where a key given twice sits: the key, and the key of the top-level object member it lies
/// under (the key itself at the top level; empty when the top level is not an object).
struct JsonDuplicate {
  std::string key;
  std::string top_level_key;
};

/// Parses JSON text strictly: a key given twice in one object fails with "duplicate field
/// `<key>`" (the JSON reader would keep the last), and so does a leading byte-order mark, with
/// the reader's error at its first character. Other errors are the reader's own texts. On a
/// duplicate, `duplicate` (when given) tells where it sits.
Result<Json> parse_strict(std::string_view text, JsonDuplicate* duplicate = nullptr);

}  // namespace quorvin::platform
