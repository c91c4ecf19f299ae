/*
 * Feeds bytes to BLAKE3 piece by piece and renders the 32-byte result as unpadded URL-safe base64,
 * 43 characters long. The hasher state sits behind a pointer to a type completed only here, which
 * keeps blake3.h out of the header. How the input is split into updates does not change the text.
 */
#include "files/file_digest.hpp"

#include <blake3.h>

namespace quorvin::files {

std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) text.push_back(alphabet[(group >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters, the second filled up with four zero bits: 0xFF becomes
  // "_w".
  if (rest == 1) {
    std::uint32_t group = bytes[i] << 16;
    for (int shift : {18, 12}) text.push_back(alphabet[(group >> shift) & 63]);
  } else if (rest == 2) {
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int shift : {18, 12, 6}) text.push_back(alphabet[(group >> shift) & 63]);
  }
  return text;
}

struct FileDigest::Hasher {
  blake3_hasher state;
};

FileDigest::FileDigest() : m_hasher(new Hasher) { blake3_hasher_init(&m_hasher->state); }
FileDigest::~FileDigest() { delete m_hasher; }

void FileDigest::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&m_hasher->state, bytes.data(), bytes.size());
}

std::string FileDigest::text() const {
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  // Finalizing leaves the state untouched, so more bytes may be fed afterwards.
  blake3_hasher_finalize(&m_hasher->state, digest.data(), digest.size());
  return base64url(digest);
}

}  // namespace quorvin::files
