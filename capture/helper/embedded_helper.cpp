/*
 * Wraps the helper executable's bytes, linked in as an array symbol and a 64-bit size, in a span
 * without copying.
 */
#include "capture/helper/embedded_helper.hpp"

extern "C" const std::uint8_t quorvin_capture_helper_blob[];
extern "C" const std::uint64_t quorvin_capture_helper_size;

namespace quorvin::capture {

std::span<const std::uint8_t> embedded_helper_program() {
  return {quorvin_capture_helper_blob, static_cast<std::size_t>(quorvin_capture_helper_size)};
}

}  // namespace quorvin::capture
