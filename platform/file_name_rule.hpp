#pragma once
// The one rule for a plain file name: shared by the attachment cache above and by the save
// dialog of a page's download here, which may not reach up to files/.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace quorvin::platform {

inline constexpr std::string_view invalid_file_name_text = "文件名无效，无法复制此文件";
inline constexpr std::size_t max_file_name_bytes = 255;

/// One plain file name of at most 255 UTF-8 bytes, safe on every platform the cache may be
/// shared with; else
/// "文件名无效，无法复制此文件".
Result<void> validate_file_name(std::string_view name);

/// The name the save dialog suggests for a page's download: WebKit's suggestion when it passes
/// `validate_file_name`, else "download".
std::string download_suggested_name(const char* suggested);

/// Decodes one UTF-8 text into code points; none for an invalid sequence.
std::optional<std::u32string> decode_utf8(std::string_view text);

}  // namespace quorvin::platform
