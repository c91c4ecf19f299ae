#pragma once
// The rules for names that arrive from the page: account and file identifiers, and file names.
// Both guard paths built under the attachment cache.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace quorvin::files {

inline constexpr std::string_view invalid_identifier_text = "文件标识无效";
inline constexpr std::string_view invalid_file_name_text = "文件名无效，无法复制此文件";

/// 1 to 160 bytes of A-Z, a-z, 0-9, "_", ":" and "-".
bool valid_identifier(std::string_view id);

/// The directory name of a valid identifier: every ":" becomes "_".
std::string identifier_dir_name(std::string_view id);

/// One plain file name, safe on every platform the cache may be shared with; else
/// "文件名无效，无法复制此文件".
Result<void> validate_file_name(std::string_view name);

/// Decodes one UTF-8 text into code points; none for an invalid sequence.
std::optional<std::u32string> decode_utf8(std::string_view text);

}  // namespace quorvin::files
