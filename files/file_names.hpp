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

/// The tombstone folder's name under the cache root: no account may use it.
inline constexpr std::string_view deletions_dir_name = "attachment-deletions";
inline constexpr std::size_t max_file_name_bytes = 255;

/// 1 to 160 bytes of A-Z, a-z, 0-9, "_", ":" and "-".
bool valid_identifier(std::string_view id);

/// The directory name of a valid identifier: every ":" becomes "_".
std::string identifier_dir_name(std::string_view id);

/// One plain file name of at most 255 UTF-8 bytes, safe on every platform the cache may be
/// shared with; else
/// "文件名无效，无法复制此文件".
Result<void> validate_file_name(std::string_view name);

/// Whether the desktop's handler for a file of this name runs code: executables, installers that
/// run what they carry, launchers (.desktop, .jar, .appimage, .flatpakref) and scripts. `head`, the
/// file's first bytes, counts too: an ELF or Windows executable or a "#!" script by any name.
bool runs_code_when_opened(std::string_view name, std::string_view head = {});

/// A file name from a request header: %XX escapes decoded ("+" stays "+"; a "%" that starts no
/// escape, as in "100%.txt", stays as written); none when the result is not UTF-8.
std::optional<std::string> decode_file_name_header(std::string_view value);

/// Only visible ASCII (0x20 to 0x7E) and tabs: what a header value may hold here.
bool visible_ascii_or_tab(std::string_view text);

/// Decodes one UTF-8 text into code points; none for an invalid sequence.
std::optional<std::u32string> decode_utf8(std::string_view text);

}  // namespace quorvin::files
