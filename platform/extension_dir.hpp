#pragma once
// Where the web-process extension is loaded from, and whether that folder may be trusted:
// every module in it runs in the page's process with the whole bridge.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvin::platform {

/// The installed program's extension folder: <folder of /proc/self/exe>/../lib/quorvin/web-extensions.
std::filesystem::path installed_extension_dir();

/// Why `dir` and its `module` must not be loaded (owned by neither root nor this user, or
/// writable by group or others); nullopt when both may be.
std::optional<std::string> extension_dir_refusal(const std::filesystem::path& dir, const std::string& module);

}  // namespace quorvin::platform
