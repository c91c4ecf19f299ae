#pragma once
// The program's JSON value: arguments, replies, events and channel messages.

#include <nlohmann/json.hpp>

namespace quorvin::platform {

/// Objects keep their keys in insertion order, so a record is written in the order its writer
/// adds the keys; readers go by key. Lookups are linear, which suits the few keys of a record.
using Json = nlohmann::ordered_json;

}  // namespace quorvin::platform
