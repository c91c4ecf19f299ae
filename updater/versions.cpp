/*
 * Turns text into a three-part numeric version, or into an error that says which part failed and
 * on what character. One cursor moves left to right through the three numbers, and the first
 * problem ends the parse. Text left after the third number is still checked for form, so a
 * malformed suffix gets its own message while a well-formed one gets the fixed pre-release text.
 * Either way, only a bare core such as 1.2.3 succeeds.
 */
#include "updater/versions.hpp"

#include <limits>

namespace quorvin::updater {
namespace {

constexpr std::string_view prerelease_text = "不支持预发布版本格式";
constexpr const char* part_names[] = {"major", "minor", "patch"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

std::string describe(char c) {
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they are named generically; copying
  // a single one would put broken UTF-8 into the message.
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return "a non-printable byte";
  return std::string("character '") + c + "'";
}

// Dot-separated identifiers of a pre-release (numeric ones without leading zeros) or of build
// metadata (any non-empty identifiers). Answers an error text, or empty when well formed.
std::string check_identifiers(std::string_view text, bool prerelease) {
  const char* what = prerelease ? "pre-release identifier" : "build metadata";
  std::size_t start = 0;
  while (true) {
    auto end = text.find('.', start);
    auto id = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Also catches a trailing dot: for "a." the second pass starts at the end of the text, where
    // substr is still valid and yields an empty segment.
    if (id.empty()) return std::string("empty identifier segment in ") + what;
    bool numeric = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return "unexpected " + describe(c) + " in " + what;
      numeric = numeric && is_digit(c);
    }
    // "0" and "0a" pass but "01" fails; build metadata may contain "01".
    if (prerelease && numeric && id.size() > 1 && id.front() == '0')
      return "invalid leading zero in pre-release identifier";
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

}  // namespace

std::string Version::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return make_error("empty string, expected a semver version");
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int index = 0; index < 3; ++index) {
    const std::string name = std::string(part_names[index]) + " version number";
    if (index > 0) {
      if (pos >= text.size()) return make_error("unexpected end of input while parsing " + name);
      if (text[pos] != '.')
        return make_error("unexpected " + describe(text[pos]) + " after " + part_names[index - 1] +
                          " version number, expected '.'");
      ++pos;
    }
    if (pos >= text.size()) return make_error("unexpected end of input while parsing " + name);
    if (!is_digit(text[pos])) return make_error("unexpected " + describe(text[pos]) + " while parsing " + name);
    std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
      // 1844674407370955161, digit 5 gives exactly the maximum and passes, while digit 6 lowers
      // the limit to 1844674407370955160 and is rejected.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        return make_error("value of " + name + " exceeds u64::MAX");
      value = value * 10 + digit;
      ++pos;
    }
    // Runs after the whole number is read, so a lone "0" is accepted and an overflow is reported
    // ahead of a leading zero.
    if (pos - start > 1 && text[start] == '0') return make_error("invalid leading zero in " + name);
    parts[index] = value;
  }

  if (pos == text.size()) return Version{parts[0], parts[1], parts[2]};

  // Anything left must be a well-formed pre-release and/or build part to count as a version.
  auto rest = text.substr(pos);
  std::string_view prerelease, build;
  if (rest.front() == '-') {
    // The first '+' ends the pre-release: "-rc.1+b5" splits into "rc.1" and "b5". A second '+'
    // falls into the build part and is refused there as an unexpected character.
    auto plus = rest.find('+');
    prerelease = rest.substr(1, plus == std::string_view::npos ? std::string_view::npos : plus - 1);
    if (plus != std::string_view::npos) build = rest.substr(plus + 1);
    if (auto problem = check_identifiers(prerelease, true); !problem.empty()) return make_error(problem);
    // Tests the position, not build.empty(), so that "1.0.0-a+" is reported as an empty build
    // segment.
    if (plus != std::string_view::npos) {
      if (auto problem = check_identifiers(build, false); !problem.empty()) return make_error(problem);
    }
  } else if (rest.front() == '+') {
    if (auto problem = check_identifiers(rest.substr(1), false); !problem.empty()) return make_error(problem);
  } else {
    return make_error("unexpected " + describe(rest.front()) + " after patch version number");
  }
  return make_error(std::string(prerelease_text));
}

}  // namespace quorvin::updater
