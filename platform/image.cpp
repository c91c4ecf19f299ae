/*
 * Recognises a PNG by its first 24 bytes and copies the whole input next to the size read there;
 * nothing after them is checked.
 */
#include "platform/image.hpp"

#include <array>
#include <cstring>

namespace quorvin::platform {

std::optional<PngImage> png_image(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature 8, chunk length 4, type 4, width 4, height 4 make 24, keeping the fixed offsets
  // below in range.
  if (bytes.size() < 24 || std::memcmp(bytes.data(), signature.data(), signature.size()) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return static_cast<int>((std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
                            (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]));
  };
  PngImage image;
  image.width = be32(16);
  image.height = be32(20);
  // A size with its top bit set turns negative as an int and is refused like zero.
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  image.bytes.assign(bytes.begin(), bytes.end());
  return image;
}

}  // namespace quorvin::platform
