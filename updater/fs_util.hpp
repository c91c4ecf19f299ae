#pragma once
// File helpers of the updater: whole-file reads with error texts. Files are replaced through
// platform/atomic_file.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "platform/result.hpp"

namespace quorvin::updater {

/// The display text of an operating-system error number, e.g. "Is a directory (os error 21)".
using platform::os_error_text;

/// The whole file, or the display text of the failure.
Result<std::string> read_file(const std::filesystem::path& path);
/// The whole file; nullopt when it does not exist. Other failures are errors.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

/// Opens `relative` (plain components, none "." or "..") for reading beneath the directory
/// `dir_fd`, never through a link or out of it (openat2 with RESOLVE_BENEATH and
/// RESOLVE_NO_SYMLINKS; component by component with O_NOFOLLOW where the kernel lacks it).
/// Answers the descriptor, or -1 with errno set.
int open_beneath(int dir_fd, const std::filesystem::path& relative, int flags);

/// The rest of an open file.
Result<std::string> read_open_file(int fd);

/// True when `path` is a regular file (following links); false also when it cannot be examined.
bool regular_file_exists(const std::filesystem::path& path);

/// Flushes a directory's entries (a rename inside it) to the disk.
Result<void> sync_directory(const std::filesystem::path& dir);

}  // namespace quorvin::updater
