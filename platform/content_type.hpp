#pragma once
// What kind of file a name and its first bytes make, by the desktop's shared MIME database
// (GIO): the same answer that picks the handler a file opens with.

#include <string>
#include <string_view>

namespace quorvin::platform {

/// Enough of a file's start for every magic the database sniffs by.
inline constexpr std::size_t content_sniff_bytes = 4096;

/// GIO's content type for a file called `name` that starts with `head`, in lower case;
/// "application/octet-stream" when GIO is not certain, or cannot place the name by itself.
std::string guess_content_type(std::string_view name, std::string_view head);

}  // namespace quorvin::platform
