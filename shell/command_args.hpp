#pragma once
// Reading command arguments: the readers of the declared JSON types and the texts of the
// argument errors. A reader answers the value or a description of the mismatch in the JSON
// reader's wording; the argument kinds (command_binding.hpp) wrap it into an error that names
// the command and the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.hpp"
#include "platform/result.hpp"

namespace quorvin::shell {

using platform::Json;

/// What a mismatching value is, as error texts name it: "integer `-1`", "string \"x\"", "map".
std::string describe_json(const Json& value);
/// "invalid type: <what was found>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);
/// "invalid length <n>, expected <expected>".
std::string invalid_length(std::size_t length, std::string_view expected);
/// "missing field `<key>`".
std::string missing_field(std::string_view key);

// What the readers expect, as the mismatch texts name it.
inline constexpr std::string_view expected_text = "a string";
inline constexpr std::string_view expected_text_or_null = "a string or null";
inline constexpr std::string_view expected_u64 = "u64";
inline constexpr std::string_view expected_boolean = "a boolean";
inline constexpr std::string_view expected_sequence = "a sequence";
inline constexpr std::string_view expected_fewer_elements = "fewer elements in array";
std::string expected_struct(std::string_view name);
/// What an array read by position must have at least.
std::string expected_positional(std::string_view name, std::size_t elements);

/// The wording of every argument error as forms with {placeholders}, for the contract file that
/// the page's fake shell builds the same texts from.
Json argument_error_forms();

// The declared JSON types. Nothing is converted: a number is no text, 1 is no boolean.
Result<std::string> read_text(const Json& value);
/// A whole JSON number from 0 to 2^64-1. Numbers written with a fraction or an exponent
/// (1.0, 1e3) and whole numbers beyond the range are read as floating point and refused.
Result<std::uint64_t> read_u64(const Json& value);
Result<bool> read_boolean(const Json& value);

/// The JSON reader of one declared type: its name in the contract and its reader.
template <class T>
struct JsonType;

template <>
struct JsonType<std::string> {
  static std::string name() { return "text"; }
  static Result<std::string> read(const Json& value) { return read_text(value); }
};
template <>
struct JsonType<std::uint64_t> {
  static std::string name() { return "u64"; }
  static Result<std::uint64_t> read(const Json& value) { return read_u64(value); }
};
template <>
struct JsonType<bool> {
  static std::string name() { return "boolean"; }
  static Result<bool> read(const Json& value) { return read_boolean(value); }
};
template <class T>
struct JsonType<std::vector<T>> {
  static std::string name() { return JsonType<T>::name() + "[]"; }
  static Result<std::vector<T>> read(const Json& value) {
    if (!value.is_array()) return make_error(invalid_type(value, expected_sequence));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
      auto item = JsonType<T>::read(element);
      if (!item) return item.error();
      items.push_back(std::move(item).value());
    }
    return items;
  }
};

// Argument errors. Every text names the command and the key.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string raw_payload_text(std::string_view command, std::string_view key);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view mismatch);
std::string missing_state_text(std::string_view command, std::string_view key);

}  // namespace quorvin::shell
