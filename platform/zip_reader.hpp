#pragma once
// Reading ZIP archives on libzip: the central directory, entries with their declared sizes,
// Unix modes and checksums, and the safe relative name of an entry.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace quorvin::platform {

class ZipArchive;

/// One entry opened for reading (`zip_entry_by_index`).
class ZipEntry {
 public:
  ZipEntry(ZipEntry&&) noexcept;
  ~ZipEntry();

  /// The name as stored, decoded to UTF-8.
  const std::string& name() const { return m_name; }
  /// The declared uncompressed size.
  std::uint64_t size() const { return m_size; }
  /// `zip_entry_unix_mode`: the mode in the external attributes of an entry made on Unix.
  std::optional<std::uint32_t> unix_mode() const { return m_unix_mode; }
  /// `zip_entry_is_dir`: the name ends with "/".
  bool is_dir() const { return !m_name.empty() && m_name.back() == '/'; }
  /// Up to `buffer.size()` bytes of the data; 0 at its end. The checksum is checked at the end.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  friend class ZipArchive;
  struct Handle;
  ZipEntry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t size, std::optional<std::uint32_t> mode);

  std::unique_ptr<Handle> m_handle;
  std::string m_name;
  std::uint64_t m_size = 0;
  std::optional<std::uint32_t> m_unix_mode;
};

class ZipArchive {
 public:
  /// `zip_open`: reads the end of the central directory and the directory itself.
  static Result<ZipArchive> open(const std::filesystem::path& path);
  ZipArchive(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  Result<ZipEntry> entry(std::uint64_t index);

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> m_handle;
};

/// `zip_entry_enclosed_name`: the name as a relative path that stays inside the folder it is
/// unpacked into, or nullopt: a NUL character, an absolute name, a drive or other prefix, or
/// ".." components that climb above the top at any point. "a/../b" is kept as it is.
std::optional<std::filesystem::path> zip_enclosed_name(std::string_view name);

}  // namespace quorvin::platform
