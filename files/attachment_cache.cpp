/*
 * Turns an account and a file identifier into a directory of the attachment cache and finds the
 * usable file in it. A lookup checks the identifiers, builds the path, refuses it if a tombstone
 * exists, then reads the recorded name and tests the content under that name. The clearing counter
 * and the tree lock are process-wide statics; no function here takes the lock, so that is left to
 * the callers.
 */
#include "files/attachment_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "files/file_names.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::files {
namespace {

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Result<fs::path> attachments_root(const platform::App& app) {
  auto data = app.app_data_dir();
  if (!data) return data.error();
  return *data / "attachments";
}

namespace {

// An account named like the tombstone folder would share it with the tombstones of others.
bool valid_ids(std::string_view user_id, std::string_view file_id) {
  // The account is compared after its mapping to a directory name, since that is what could
  // collide on disk.
  return valid_identifier(user_id) && identifier_dir_name(user_id) != deletions_dir_name && valid_identifier(file_id);
}

}  // namespace

Result<fs::path> file_cache_dir_under(const fs::path& root, std::string_view user_id, std::string_view file_id) {
  if (!valid_ids(user_id, file_id)) return make_error(std::string(invalid_identifier_text));
  return root / identifier_dir_name(user_id) / identifier_dir_name(file_id);
}

Result<fs::path> file_cache_dir(const platform::App& app, std::string_view user_id, std::string_view file_id) {
  // Checked before the root is looked up, so a bad identifier is reported as such even when the
  // data directory is unknown.
  if (!valid_ids(user_id, file_id)) return make_error(std::string(invalid_identifier_text));
  auto root = attachments_root(app);
  if (!root) return make_error("无法访问文件目录");
  return file_cache_dir_under(*root, user_id, file_id);
}

// Works from the path alone, so dir must end in the account and file levels, without a trailing
// slash, which would leave filename() empty.
fs::path deletion_marker_path(const fs::path& dir) {
  auto file = dir.filename();
  auto account = dir.parent_path().filename();
  auto root = dir.parent_path().parent_path();
  return root / "attachment-deletions" / account / (file.string() + ".deleted");
}

bool is_file_deleted(const fs::path& dir) {
  if (exists_following_links(deletion_marker_path(dir))) return true;
  auto legacy = dir;
  // Extends the last component, u/f to u/f.deleted; /= would name a child of the directory
  // instead.
  legacy += ".deleted";
  return exists_following_links(legacy);
}

Result<void> write_record_file(const fs::path& path, std::string_view bytes) {
  return platform::replace_file_atomically(path, bytes, false);
}

namespace {

// Tombstones are empty: created or truncated in place, never through a link.
Result<void> write_empty_file(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return make_error(std::strerror(errno));
  // An error that shows only at close still makes the write fail.
  if (int error = fd.close(); error != 0) return make_error(std::strerror(error));
  return success();
}

}  // namespace

Result<void> write_deletion_marker(const fs::path& dir) {
  auto marker = deletion_marker_path(dir);
  if (auto made = platform::create_private_dir_all(marker.parent_path()); !made) return made.error();
  return write_empty_file(marker);
}

Result<fs::path> cached_content_path(const fs::path& dir) {
  std::ifstream in(dir / "filename", std::ios::binary);
  if (!in) return make_error("本地文件不存在，请重新下载");
  std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !decode_utf8(name)) return make_error("本地文件不存在，请重新下载");
  // The name comes from disk and is checked before it is joined: an absolute one would replace dir
  // altogether, and .. would climb out of it.
  if (auto valid = validate_file_name(name); !valid) return valid.error();
  auto content = dir / "content" / name;
  struct stat info {};
  if (::stat(content.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return make_error("本地文件已移动或删除，请重新下载");
  return content;
}

Result<fs::path> resolve_cached_file(const platform::App& app, std::string_view user_id, std::string_view file_id) {
  auto dir = file_cache_dir(app, user_id, file_id);
  if (!dir) return dir.error();
  // Asked before the content, so a deleted file is refused even while its bytes are still on disk.
  if (is_file_deleted(*dir)) return make_error("文件已删除");
  return cached_content_path(*dir);
}

std::atomic<std::uint64_t>& cache_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

Result<void> check_cache_generation(std::uint64_t start) {
  // Tests for any difference, so one clearing or several since start give the same refusal.
  if (cache_generation().load() != start) return make_error(std::string(cache_cleared_text));
  return success();
}

platform::Poisonable<CacheTreeRight>& attachment_cache_lock() {
  static platform::Poisonable<CacheTreeRight> lock;
  return lock;
}

}  // namespace quorvin::files
