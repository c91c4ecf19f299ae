#pragma once
// Built-in versions and the version values the updater compares.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace quorvin::updater {

/// The program's own version.
inline constexpr std::string_view APP_VERSION = "0.2.7";
/// The version of the interface built into the program.
inline constexpr std::string_view BUILTIN_RES_VERSION = "26.2.15";
/// The update environment; names the second directory of the bundle tree.
inline constexpr std::string_view update_environment = "production";
/// Operating system and processor architecture of this build, joined by "-".
inline constexpr std::string_view platform_key = "linux-x86_64";

/// A release version: MAJOR.MINOR.PATCH, ordered numerically part by part.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const Version&) const = default;
  std::string to_string() const;
};

/// `parse_version`: a version core without pre-release or build part. A pre-release or
/// build part answers "不支持预发布版本格式"; any other non-version its parser text.
Result<Version> parse_version(std::string_view text);

}  // namespace quorvin::updater
