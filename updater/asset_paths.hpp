#pragma once
// From a request address to a file of the active bundle: URL path extraction, decoding,
// the rules for which relative paths may be served, and content types.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::updater {

/// The path of an absolute URL, "." and ".." segments resolved as URL parsing resolves them
/// (including their "%2e" spellings); query and fragment dropped. nullopt when `uri` is not
/// an absolute URL.
std::optional<std::string> url_path(std::string_view uri);

/// Percent-decodes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

/// The components of a decoded URL path relative to the bundle, or nullopt when the path
/// may not be served: a ".." component, a "." first component, a drive prefix, a backslash
/// or a NUL byte. Leading "/" are stripped; nothing left means index.html.
std::optional<std::vector<std::string>> bundle_relative_path(std::string_view decoded_path);

/// True when a file name has an extension: a "." after its first character.
bool has_extension(std::string_view file_name);

/// The MIME type for a file name's extension; "application/octet-stream" when unknown or none.
std::string_view content_type_for(std::string_view file_name);

}  // namespace quorvin::updater
