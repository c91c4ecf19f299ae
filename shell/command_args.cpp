/*
 * Turns JSON values into typed values and words the errors when they don't fit. The readers look
 * at the parsed JSON type and, on a mismatch, return a text built by invalid_type() or
 * invalid_value(), which both name the value through describe_json(). The `_text` functions then
 * add the command and the key. argument_error_forms() runs these same functions on sample values
 * and swaps the samples for placeholders, so a change of wording here also changes the exported
 * forms.
 */
#include "shell/command_args.hpp"

namespace quorvin::shell {
namespace {

// Long texts in error messages are cut on a character boundary.
constexpr std::size_t quoted_limit = 64;

std::string quoted(const std::string& text) {
  // The limit counts UTF-8 bytes before escaping. The replace handler matters because dump() would
  // otherwise throw on invalid UTF-8, and this runs while an error is being reported.
  if (text.size() <= quoted_limit) return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  // Steps back while the first byte to be dropped is a UTF-8 continuation byte. Thirty 3-byte
  // characters are 90 bytes: byte 64 is inside a character, byte 63 starts one, so 21 whole
  // characters stay.
  std::size_t end = quoted_limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  auto cut = Json(text.substr(0, end)).dump(-1, ' ', false, Json::error_handler_t::replace);
  // The last character of the dump is the closing quote; the ellipsis goes in front of it.
  cut.insert(cut.size() - 1, "…");
  return cut;
}

// For a value of the right type but outside the range, such as -1 for a u64; invalid_type() covers
// the wrong type.
std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

// `text` with the first `sample` replaced by `placeholder`.
std::string form(std::string text, std::string_view sample, std::string_view placeholder) {
  // Only the first match is replaced, and a text without the sample comes back unchanged. A sample
  // must therefore not occur earlier in the wording.
  if (auto at = text.find(sample); at != std::string::npos) text.replace(at, sample.size(), placeholder);
  return text;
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
    // dump() keeps the fraction of a whole float, so 1.0 is shown as `1.0` and not as an integer.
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
  if (!value.is_string()) return make_error(invalid_type(value, expected_text));
  return value.get<std::string>();
}

Result<std::uint64_t> read_u64(const Json& value) {
  // The parser stores non-negative integers as unsigned, but a Json made from a C++ int is signed
  // even when positive, so both types are accepted.
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      auto number = value.get<std::int64_t>();
      // The cast below would turn -1 into 2^64-1.
      if (number < 0) return make_error(invalid_value(value, expected_u64));
      return static_cast<std::uint64_t>(number);
    }
    default:
      return make_error(invalid_type(value, expected_u64));
  }
}

Result<bool> read_boolean(const Json& value) {
  if (!value.is_boolean()) return make_error(invalid_type(value, expected_boolean));
  return value.get<bool>();
}

std::string expected_struct(std::string_view name) { return "struct " + std::string(name); }

std::string expected_positional(std::string_view name, std::size_t elements) {
  return expected_struct(name) + " with " + std::to_string(elements) + " elements";
}

Json argument_error_forms() {
  const Json sample_found = "\x01";  // described as string "\u0001", never part of a form
  const std::string found = describe_json(sample_found);
  Json forms;
  forms["invalidArgs"] = platform::invalid_args_text("{command}", "{key}", "{mismatch}");
  forms["missingKey"] = missing_key_text("{command}", "{key}");
  forms["rawPayload"] = raw_payload_text("{command}", "{key}");
  // The inner form() replaces the whole description of the sample, the outer one the expected
  // part, which gives "invalid type: {found}, expected {expected}".
  forms["invalidType"] = form(form(invalid_type(sample_found, "\x02"), found, "{found}"), "\x02", "{expected}");
  forms["invalidValue"] = form(form(invalid_value(sample_found, "\x02"), found, "{found}"), "\x02", "{expected}");
  forms["invalidLength"] = form(form(invalid_length(987654321, "\x02"), "987654321", "{length}"), "\x02", "{expected}");
  forms["missingField"] = missing_field("{key}");
  forms["invalidChannel"] = platform::invalid_channel_text();
  // Each element is a pair that starts with a string, so the list becomes a JSON object. The
  // sample for "string" is replaced together with its quotes: {quoted} stands for the quoted text,
  // while {value} stands between backticks that stay in the form.
  forms["found"] = {
      {"null", describe_json(nullptr)},
      {"boolean", form(describe_json(true), "true", "{value}")},
      {"integer", form(describe_json(987654321), "987654321", "{value}")},
      {"float", form(describe_json(0.5), "0.5", "{value}")},
      {"string", form(describe_json("\x01"), Json("\x01").dump(), "{quoted}")},
      {"sequence", describe_json(Json::array())},
      {"map", describe_json(Json::object())},
  };
  // Whoever builds texts from the forms has to cut at this many UTF-8 bytes, not characters.
  forms["quotedLimitBytes"] = quoted_limit;
  forms["expected"] = {
      {"text", expected_text},
      {"text?", expected_text_or_null},
      {"u64", expected_u64},
      {"boolean", expected_boolean},
      {"sequence", expected_sequence},
  };
  forms["struct"] = expected_struct("{name}");
  forms["positional"] = form(expected_positional("{name}", 987654321), "987654321", "{count}");
  forms["fewerElements"] = expected_fewer_elements;
  return forms;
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

// Concerns an object the shell did not register, not a value the page sent, so it has its own
// wording and does not go through invalid_args_text().
std::string missing_state_text(std::string_view command, std::string_view key) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`: no object of its type is registered";
}

}  // namespace quorvin::shell
