#pragma once
// Atomic replacement of a file, the one scheme of the whole program: a temporary named ".tmp" +
// six random letters or digits is created exclusively (mode 0600, never through a link) in the
// target's own directory, written, flushed where the caller needs it, and renamed over the
// target, replacing an existing file. A temporary that is not committed, or whose commit fails,
// is deleted, and the target is left as it was.
//
// Failures carry `os_error_text` of the system error, e.g. "Is a directory (os error 21)";
// callers that show their own texts replace it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::platform {

/// The display text of an operating-system error number: its description + " (os error N)".
std::string os_error_text(int error_number);

/// `count` characters drawn at random from A-Z, a-z and 0-9.
std::string random_alphanumeric(int count);

class TempFile {
 public:
  /// Creates the temporary in `dir` (a name already taken is drawn again).
  static Result<TempFile> create_in(const std::filesystem::path& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  /// Deletes the temporary unless it was committed.
  ~TempFile();

  const std::filesystem::path& path() const { return m_path; }
  /// The open descriptor (read-write), -1 after commit or discard.
  int fd() const { return m_fd.get(); }

  /// Appends all bytes. After a failure part of them may have been written; drop the object.
  Result<void> write_all(std::span<const std::uint8_t> bytes);
  Result<void> write_all(std::string_view bytes);
  /// Flushes the contents to the disk (fsync).
  Result<void> sync();
  /// Starts writing back a range already written, without waiting, so that a later sync is short.
  void start_write_back(std::uint64_t offset, std::uint64_t length);
  /// Closes the file and renames it over `target`. On failure the temporary is deleted.
  Result<void> commit(const std::filesystem::path& target);
  /// Closes and deletes the temporary now.
  void discard();

 private:
  TempFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

  std::filesystem::path m_path;
  UniqueFd m_fd;
  bool m_done = false;
};

/// Writes `bytes` to `target` through a temporary in its directory, flushed first when `flush`.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                     bool flush);
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, bool flush);

}  // namespace quorvin::platform
