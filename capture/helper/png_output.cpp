/*
 * Streams cairo's PNG encoding into a temporary file and commits it under the target name once
 * every step has succeeded. write_chunk passes each piece on and keeps the detailed error for
 * write_png_atomically to return.
 */
#include "capture/helper/png_output.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>

#include <sys/stat.h>

#include "platform/atomic_file.hpp"

namespace quorvin::capture {
namespace {

// Carries the file into cairo's C callback and the full error back out, as the callback itself can
// return just a status code.
struct StreamTarget {
  platform::TempFile* file;
  Result<void> status;
};

cairo_status_t write_chunk(void* closure, const unsigned char* data, unsigned int length) {
  auto* target = static_cast<StreamTarget*>(closure);
  target->status = target->file->write_all(std::span<const std::uint8_t>(data, length));
  return target->status ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

Result<void> write_png_atomically(const Surface& picture, const std::filesystem::path& target, bool flush) {
  std::filesystem::path dir = target.parent_path();
  // A bare name such as "shot.png" has no parent path and means the current folder.
  if (dir.empty()) dir = ".";
  auto file = platform::TempFile::create_in(dir);
  if (!file) return file.error();
  StreamTarget stream{&*file, success()};
  cairo_status_t status = cairo_surface_write_to_png_stream(picture.get(), write_chunk, &stream);
  // Checked before cairo's status, which would merely say that writing failed.
  if (!stream.status) return stream.status.error();  // the temporary is deleted with `file`
  if (status != CAIRO_STATUS_SUCCESS) return make_error(cairo_status_to_string(status));
  if (flush) {
    // Synced before the rename, so that a crash cannot leave the final name on data that never
    // reached the disk.
    if (auto synced = file->sync(); !synced) return synced.error();
  }
  if (auto committed = file->commit(target); !committed) return committed;
  // The umask can be read only by setting it, hence the second call that puts it back. A mask of
  // 022 gives 0644.
  if (flush) {
    // A copy the user keeps gets the usual permissions of a new file, not the temporary's 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(target.c_str(), 0666 & ~mask);
  }
  return success();
}

// Appends rather than replaces: "a.jpg" becomes "a.jpg.png", while "a.PNG" stays as it is.
std::filesystem::path with_png_extension(std::filesystem::path path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".png") path += ".png";
  return path;
}

}  // namespace quorvin::capture
