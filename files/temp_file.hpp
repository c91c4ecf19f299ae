#pragma once
// Atomic replacement: a temporary ".tmp" + six random letters or digits, created exclusively in
// the target's own directory, written, optionally flushed, and renamed over the target. A
// temporary that is not renamed is closed and deleted when the object goes.

#include <filesystem>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace quorvin::files {

class TempFile {
 public:
  /// "无法创建临时文件" style failures carry the platform's error text.
  static Result<TempFile> create_in(const std::filesystem::path& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return m_path; }
  /// Appends all bytes; a failure leaves the file open (part may have been written).
  Result<void> write_all(std::span<const std::uint8_t> bytes);
  Result<void> sync();
  /// Renames over `target`, replacing it. On failure the temporary is deleted.
  Result<void> commit(const std::filesystem::path& target);
  /// Closes and deletes the temporary now.
  void discard();

 private:
  TempFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

  std::filesystem::path m_path;
  int m_fd = -1;
  bool m_done = false;
};

/// Writes `bytes` to `target` through a temporary in its directory.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                     bool flush);

}  // namespace quorvin::files
