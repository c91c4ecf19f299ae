#pragma once
// The file lists of the clipboard and of drops: text/uri-list (one URI a line, CRLF or LF,
// lines starting with '#' are comments) and the local paths its file:// entries name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::platform {

/// The entries of a uri-list, in order; empty lines and comments left out, no CR or LF kept.
std::vector<std::string> uri_list_entries(std::string_view text);

/// The absolute local path a file:// URI names (host empty or "localhost", percent-decoded, query
/// and fragment dropped); none for any other text: another scheme, a bare or relative path, a
/// file on another host, a path holding a NUL byte.
std::optional<std::string> file_uri_local_path(std::string_view uri);

}  // namespace quorvin::platform
