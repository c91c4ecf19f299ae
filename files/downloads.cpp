#include "files/downloads.hpp"

#include <algorithm>

#include "files/file_names.hpp"
#include "platform/paths.hpp"

namespace quorvin::files {
namespace {

bool visible_ascii_or_tab(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace

platform::Poisonable<DownloadMap>& download_registry() {
  static platform::Poisonable<DownloadMap> registry;
  return registry;
}

Result<std::optional<std::string>> begin_download_file(platform::App& app, std::string user_id, std::string file_id,
                                                       std::string filename, std::uint64_t size,
                                                       std::optional<bool> save_as) {
  const auto generation = cache_generation().load();
  if (auto valid = validate_file_name(filename); !valid) return valid.error();
  if (size == 0 || size > max_file_size) return make_error("文件大小超过 1GB 上限");
  // This build has no native save dialog; a save-as download is refused before anything changes.
  if (save_as.value_or(false)) return make_error("另存为暂不可用");

  auto registry = download_registry().lock();
  if (!registry) return registry.error();
  auto tree = attachment_cache_lock().lock();
  if (!tree) return tree.error();
  if (auto same = check_cache_generation(generation); !same) return same.error();

  auto dir = file_cache_dir(app, user_id, file_id);
  if (!dir) return dir.error();
  if (is_file_deleted(*dir)) return make_error("文件已删除");
  auto& tasks = ***registry;
  bool busy = tasks.size() >= max_downloads ||
              std::any_of(tasks.begin(), tasks.end(), [&](const auto& entry) { return entry.second.dir == *dir; });
  if (busy) return make_error("下载任务繁忙，请稍后重试");
  if (auto made = platform::create_private_dir_all(*dir / "content"); !made) return make_error("无法创建下载目录");
  auto temp = platform::TempFile::create_in(*dir / "content");
  if (!temp) return make_error("无法创建临时文件，请检查磁盘空间");

  auto token = next_token();
  tasks.emplace(token, DownloadTask{*dir, std::move(filename), std::move(temp).value(), size, 0});
  return std::optional<std::string>(std::move(token));
}

Result<void> write_download_file(const std::variant<platform::Json, platform::Bytes>& payload,
                                 const platform::HttpHeaders& headers) {
  auto token = headers.get(download_header);
  if (!token || !visible_ascii_or_tab(*token)) return make_error("缺少下载标识");
  const auto* body = std::get_if<platform::Bytes>(&payload);
  if (!body) return make_error("文件数据无效");

  auto registry = download_registry().lock();
  if (!registry) return registry.error();
  auto& tasks = ***registry;
  auto it = tasks.find(*token);
  if (it == tasks.end()) return make_error(std::string(no_download_text));
  auto& task = it->second;
  const auto due = std::min(task.expected - task.written, chunk_size);
  if (body->empty() || body->size() != due) return make_error("文件分块大小异常");
  if (is_file_deleted(task.dir)) return make_error("文件已删除");
  if (auto wrote = task.temp_file.write_all(*body); !wrote) return make_error("文件写入失败，请检查磁盘空间");
  task.written += body->size();
  return success();
}

Result<void> finish_download_file(std::string token) {
  auto registry = download_registry().lock();
  if (!registry) return registry.error();
  auto tree = attachment_cache_lock().lock();
  if (!tree) return tree.error();

  auto& tasks = ***registry;
  auto node = tasks.extract(token);
  if (node.empty()) return make_error(std::string(no_download_text));
  // The task is gone from here on; its temporary goes with it unless it is renamed into place.
  auto task = std::move(node.mapped());
  if (task.written != task.expected) return make_error("下载文件大小异常");
  if (is_file_deleted(task.dir)) return make_error("文件已删除");
  if (auto synced = task.temp_file.sync(); !synced) return make_error("无法同步下载文件");
  if (auto moved = task.temp_file.commit(task.dir / "content" / task.filename); !moved)
    return make_error("无法保存下载文件");
  if (auto recorded = write_record_file(task.dir / "filename", task.filename); !recorded)
    return make_error("无法记录文件路径");
  return success();
}

Result<void> abort_download_file(std::string token) {
  auto registry = download_registry().lock();
  if (!registry) return registry.error();
  // Erasing drops the task under the lock, which deletes its temporary file.
  (***registry).erase(token);
  return success();
}

}  // namespace quorvin::files
