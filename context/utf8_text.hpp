#pragma once
// UTF-8 checks and Unicode white space, for texts read from files, the environment and the
// credential store.

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::context {

/// Nullopt for valid UTF-8, else the decoding error's text, e.g.
/// "invalid utf-8 sequence of 1 bytes from index 0".
std::optional<std::string> utf8_error(std::string_view bytes);

/// Unicode White_Space.
bool is_unicode_white_space(char32_t code_point);

/// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace quorvin::context
