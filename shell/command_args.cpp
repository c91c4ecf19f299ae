#include "shell/command_args.hpp"

namespace quorvin::shell {
namespace {

// Long texts in error messages are cut on a character boundary.
constexpr std::size_t quoted_limit = 64;

std::string quoted(const std::string& text) {
  if (text.size() <= quoted_limit) return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::size_t end = quoted_limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  auto cut = Json(text.substr(0, end)).dump(-1, ' ', false, Json::error_handler_t::replace);
  cut.insert(cut.size() - 1, "…");
  return cut;
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "binary data";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return make_error(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::uint64_t> read_u64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      auto number = value.get<std::int64_t>();
      if (number < 0) return make_error("invalid value: " + describe_json(value) + ", expected u64");
      return static_cast<std::uint64_t>(number);
    }
    default:
      return make_error(invalid_type(value, "u64"));
  }
}

Result<bool> read_boolean(const Json& value) {
  if (!value.is_boolean()) return make_error(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return platform::invalid_args_text(command, key, "missing required key `" + std::string(key) + "`");
}

std::string raw_payload_text(std::string_view command, std::string_view key) {
  return platform::invalid_args_text(
      command, key, "the call carried raw bytes, not a JSON object with key `" + std::string(key) + "`");
}

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view mismatch) {
  return platform::invalid_args_text(command, key, mismatch);
}

std::string missing_state_text(std::string_view command, std::string_view key) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`: no object of its type is registered";
}

}  // namespace quorvin::shell
