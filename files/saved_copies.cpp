/*
 * Keeps the place of a saved copy in export.json as a single JSON string, and copies file contents
 * between descriptors. A missing record, broken JSON or a value of another type all read as no
 * path.
 */
#include "files/saved_copies.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "files/attachment_cache.hpp"
#include "files/file_names.hpp"

namespace quorvin::files {

Result<void> write_export_record(const std::filesystem::path& dir, const std::filesystem::path& saved) {
  const auto& text = saved.native();
  // Linux paths may hold any bytes, but dump() throws on a string that is not UTF-8.
  if (!decode_utf8(text)) return make_error("not UTF-8");
  return write_record_file(dir / "export.json", platform::Json(text).dump());
}

std::optional<std::filesystem::path> read_export_record(const std::filesystem::path& dir) {
  std::ifstream in(dir / "export.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = platform::Json::parse(text, nullptr, false);
  if (!parsed.is_string()) return std::nullopt;
  return std::filesystem::path(parsed.get<std::string>());
}

std::optional<CopyFailure> copy_file_into(int source, platform::TempFile& target) {
  // The kernel copies without passing the bytes through this process.
  for (;;) {
    // Null offsets make each call advance the descriptors' own positions, so the next round
    // continues after the last, and the fallback below reads from the first byte not yet copied.
    ssize_t sent = ::copy_file_range(source, nullptr, target.fd(), nullptr, 1 << 30, 0);
    if (sent == 0) return std::nullopt;
    if (sent > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return CopyFailure::write;
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CopyFailure::read;
    if (got == 0) return std::nullopt;
    if (!target.write_all({buffer.data(), static_cast<std::size_t>(got)})) return CopyFailure::write;
  }
}

}  // namespace quorvin::files
