#pragma once
// The rules for names that arrive from the page: account and file identifiers, and file names.
// Both guard paths built under the attachment cache.

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_name_rule.hpp"
#include "platform/result.hpp"

namespace quorvin::files {

inline constexpr std::string_view invalid_identifier_text = "文件标识无效";
using platform::invalid_file_name_text;

/// The tombstone folder's name under the cache root: no account may use it.
inline constexpr std::string_view deletions_dir_name = "attachment-deletions";
using platform::max_file_name_bytes;

/// 1 to 160 bytes of A-Z, a-z, 0-9, "_", ":" and "-".
bool valid_identifier(std::string_view id);

/// The directory name of a valid identifier: every ":" becomes "_".
std::string identifier_dir_name(std::string_view id);

/// The plain-file-name rule (platform/file_name_rule.hpp).
using platform::validate_file_name;

/// Whether a file of GIO's `content_type` (platform/content_type.hpp) opens without asking
/// first: only a short list of documents, pictures, audio and video does, and none whose first
/// bytes, `head`, are an ELF or Windows executable or a "#!" script, whatever its name says.
/// Everything else (programs, installers, launchers, scripts, web pages, types not known) asks.
bool opens_without_asking(std::string_view content_type, std::string_view head);

/// A file name from a request header: %XX escapes decoded ("+" stays "+"; a "%" that starts no
/// escape, as in "100%.txt", stays as written); none when the result is not UTF-8.
std::optional<std::string> decode_file_name_header(std::string_view value);

/// Only visible ASCII (0x20 to 0x7E) and tabs: what a header value may hold here.
bool visible_ascii_or_tab(std::string_view text);

using platform::decode_utf8;

}  // namespace quorvin::files
