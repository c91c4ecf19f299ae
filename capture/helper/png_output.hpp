#pragma once
// PNG output of the capture helper. The file appears whole or not at all: cairo's PNG writer
// streams into a temporary in the target's folder, which is renamed over the target.

#include <filesystem>

#include "capture/helper/cairo_handles.hpp"
#include "platform/result.hpp"

namespace quorvin::capture {

/// Writes an RGB24 surface as opaque RGB PNG. `flush` syncs the file before the rename.
Result<void> write_png_atomically(const Surface& picture, const std::filesystem::path& target, bool flush);

/// The save-as name with ".png" appended unless it already ends so (any case).
std::filesystem::path with_png_extension(std::filesystem::path path);

}  // namespace quorvin::capture
