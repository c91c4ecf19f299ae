#pragma once
// The attachment cache under the application-data directory:
//   attachments/<account>/<file>/content/<name>   the file's bytes
//   attachments/<account>/<file>/filename         <name>, written once the content is in place
//   attachments/<account>/<file>/export.json      where the user last saved a copy
//   attachments/attachment-deletions/<account>/<file>.deleted   tombstone of a deleted file
// and the process-wide state shared by downloads, stores, deletions and clearing.
// Lock order: the download registry before the attachment-cache lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/token_counter.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace quorvin::files {

namespace fs = std::filesystem;

inline constexpr std::string_view cache_cleared_text = "数据缓存已清理，请重新操作";

/// `app_data_dir`/attachments, or the platform's error.
Result<fs::path> attachments_root(const platform::App& app);

/// R/U/F for an account and a file; nothing is created. "文件标识无效" for a bad identifier.
Result<fs::path> file_cache_dir_under(const fs::path& root, std::string_view user_id, std::string_view file_id);
/// The same under the application's cache; "无法访问文件目录" when its data directory is unknown.
Result<fs::path> file_cache_dir(const platform::App& app, std::string_view user_id, std::string_view file_id);

/// R/attachment-deletions/U/F.deleted for the per-file directory R/U/F.
fs::path deletion_marker_path(const fs::path& dir);
/// The tombstone, or the legacy one beside the directory, exists. Unreadable counts as absent.
bool is_file_deleted(const fs::path& dir);
/// Creates the tombstone (and its parents); answers the platform's error unchanged.
Result<void> write_deletion_marker(const fs::path& dir);

/// dir/content/<name recorded in dir/filename>, when that is an existing regular file.
Result<fs::path> cached_content_path(const fs::path& dir);
/// The cached file of an account, refusing deleted files. Takes no lock.
Result<fs::path> resolve_cached_file(const platform::App& app, std::string_view user_id, std::string_view file_id);

/// Writes a record file ("filename", "export.json") by atomic replacement, mode 0600: a crash
/// leaves the old record or the new one.
Result<void> write_record_file(const fs::path& path, std::string_view bytes);

/// Bumped by each clearing of the cache, under both locks.
std::atomic<std::uint64_t>& cache_generation();
/// "数据缓存已清理，请重新操作" when the cache was cleared since `start` was read.
Result<void> check_cache_generation(std::uint64_t start);

struct CacheTreeRight {};
/// Held to change or walk the tree.
platform::Poisonable<CacheTreeRight>& attachment_cache_lock();

}  // namespace quorvin::files
