#pragma once
// Per-user folders and the user's interface language.

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace quorvin::platform {

/// ${XDG_DATA_HOME:-~/.local/share}/<identifier>. Not created here.
Result<std::filesystem::path> user_data_dir(const std::string& identifier);

/// Creates a directory with its parents; new directories get mode 0700.
Result<void> create_private_dir_all(const std::filesystem::path& dir);
/// Makes an existing folder private: opened without following a link, owned by this user, mode
/// 0700 (a folder made by an older version or by WebKit may be 0755). Errors name the folder.
Result<void> make_dir_private(const std::filesystem::path& dir);

/// The UI language as a locale tag ("zh_TW", "en_US", ...) in gettext's order: the first
/// entry of LANGUAGE, unless the locale (the first set one of LC_ALL, LC_MESSAGES and LANG;
/// "C" when none is) is "C" or "POSIX", then that locale.
std::string user_ui_language();

/// The platform's word for the operating system in device names ("Linux").
std::string os_display_name();

}  // namespace quorvin::platform
