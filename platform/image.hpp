#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvin::platform {

/// A PNG image with its dimensions, read from its header.
struct PngImage {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int height = 0;
};

/// Reads width and height from the IHDR chunk; nullopt when the bytes are not a PNG.
std::optional<PngImage> png_image(std::span<const std::uint8_t> bytes);

}  // namespace quorvin::platform
