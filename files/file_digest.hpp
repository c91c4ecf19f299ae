#pragma once
// The digest of a whole file as the messages carry it: BLAKE3-256, base64url without padding.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quorvin::files {

/// base64 with the URL-safe alphabet and no padding.
std::string base64url(std::span<const std::uint8_t> bytes);

class FileDigest {
 public:
  FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;
  ~FileDigest();
  void update(std::span<const std::uint8_t> bytes);
  /// The digest text of everything fed so far.
  std::string text() const;

 private:
  struct Hasher;
  Hasher* m_hasher;
};

}  // namespace quorvin::files
