#pragma once
// File helpers of the updater: whole-file reads with error texts and temporary files that
// replace their target atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace quorvin::updater {

/// The display text of an operating-system error number, e.g. "Is a directory (os error 21)".
std::string os_error_text(int error_number);

/// The whole file, or the display text of the failure.
Result<std::string> read_file(const std::filesystem::path& path);
/// The whole file; nullopt when it does not exist. Other failures are errors.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

/// True when `path` is a regular file (following links); false also when it cannot be examined.
bool regular_file_exists(const std::filesystem::path& path);

/// A file named ".tmp" + 6 random letters or digits, created exclusively in a directory.
/// Removed on destruction unless `persist` moved it into place.
class TempFile {
 public:
  /// `temp_file_create`.
  static Result<TempFile> create_in(const std::filesystem::path& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return m_path; }
  int fd() const { return m_fd; }

  Result<void> write_all(std::string_view bytes);
  /// `file_sync`: flushes the contents to the disk.
  Result<void> sync();
  /// `temp_file_persist`: renames over `target`, replacing an existing file. On failure the
  /// error is "failed to persist temporary file: " + the file-system text and the file is removed.
  Result<void> persist(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  void discard();

  std::filesystem::path m_path;
  int m_fd = -1;
  bool m_done = false;
};

/// Six random characters of [A-Za-z0-9] for temporary names.
std::string random_temp_suffix();

}  // namespace quorvin::updater
