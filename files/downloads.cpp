#include "files/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>

#include "files/file_names.hpp"
#include "files/save_location.hpp"
#include "files/saved_copies.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::files {

platform::Poisonable<DownloadMap>& download_registry() {
  static platform::Poisonable<DownloadMap> registry;
  return registry;
}

namespace {

/// The chosen and checked place of a save-as copy, none when the user cancelled. Waits for the
/// user on the calling (blocking-job) thread.
Result<std::optional<fs::path>> ask_save_place(platform::App& app, const std::string& filename) {
  auto answered = app.dialog_save_file(filename);
  if (!answered) return make_error("无法选择保存位置");
  const auto& answer = *answered;
  if (answer.cancelled) return std::optional<fs::path>();
  if (!answer.path || !answer.path->is_absolute()) return make_error("保存路径无效");
  auto place = keep_download_extension(*answer.path, filename);
  if (!place) return place.error();
  if (auto allowed = check_save_location(app, *place); !allowed) return allowed.error();
  return std::optional<fs::path>(std::move(place).value());
}

// Tokens of downloads dropped for idleness, newest last; guarded by the registry's lock.
constexpr std::size_t kept_expired_tokens = 64;
std::deque<std::string>& expired_tokens() {
  static auto* tokens = new std::deque<std::string>;
  return *tokens;
}

// The answer for a token the registry does not hold. Called under the registry's lock.
std::string missing_download_text(const std::string& token) {
  const auto& expired = expired_tokens();
  bool was_expired = std::find(expired.begin(), expired.end(), token) != expired.end();
  return std::string(was_expired ? expired_download_text : no_download_text);
}

}  // namespace

namespace {

Result<std::optional<std::string>> open_download(platform::App& app, const std::string& window_label,
                                                 const std::string& user_id, const std::string& file_id,
                                                 std::string filename, std::uint64_t size, std::optional<bool> save_as,
                                                 std::uint64_t generation) {
  if (auto valid = validate_file_name(filename); !valid) return valid.error();
  if (size == 0 || size > max_file_size) return make_error("文件大小超过 1GB 上限");
  std::optional<fs::path> save_path;
  if (save_as.value_or(false)) {
    // Nobody is asked where to save a file that was deleted.
    auto dir = file_cache_dir(app, user_id, file_id);
    if (!dir) return dir.error();
    if (is_file_deleted(*dir)) return make_error("文件已删除");
    auto place = ask_save_place(app, filename);
    if (!place) return place.error();
    if (!*place) return std::optional<std::string>();
    save_path = std::move(*place);
  }
  // A page that went away leaves its downloads behind; those idle for long are dropped here.
  drop_idle_downloads();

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
  DownloadTask task{*dir, std::move(filename), std::move(save_path), std::move(temp).value(), size, 0, window_label};
  tasks.emplace(token, std::move(task));
  return std::optional<std::string>(std::move(token));
}

}  // namespace

void begin_download_file(platform::App& app, std::string window_label, std::string user_id, std::string file_id,
                         std::string filename, std::uint64_t size, std::optional<bool> save_as,
                         platform::Completion<std::optional<std::string>> done) {
  const auto generation = cache_generation().load();
  // The save dialog may stay open for minutes: the wait holds a blocking-job thread, never a
  // worker of the asynchronous pool, and the body returns at once.
  on_blocking_job(done, "无法开始下载，请重试",
                  [&app, window_label = std::move(window_label), user_id = std::move(user_id),
                   file_id = std::move(file_id), filename = std::move(filename), size, save_as, generation, done] {
                    done(open_download(app, window_label, user_id, file_id, filename, size, save_as, generation));
                  });
}

void drop_window_downloads(const std::string& window_label) {
  // Only downloads begun before this load: the new page's may already be on their way.
  const auto loaded = std::chrono::steady_clock::now();
  auto drop = [window_label, loaded](DownloadMap& tasks) {
    std::erase_if(tasks, [&](const auto& entry) {
      return entry.second.window_label == window_label && entry.second.begun <= loaded;
    });
  };
  // Called on the main thread, which must not wait while a finish holds the registry.
  if (auto now = download_registry().try_lock()) {
    if (*now) drop(****now);
    return;
  }
  (void)platform::spawn_blocking_job([drop] {
    if (auto registry = download_registry().lock()) drop(***registry);
  });
}

void drop_idle_downloads(std::chrono::steady_clock::duration limit) {
  auto now = std::chrono::steady_clock::now();
  auto registry = download_registry().lock();
  if (!registry) return;
  auto& expired = expired_tokens();
  // Erasing drops each task under the lock, which deletes its temporary file.
  std::erase_if(***registry, [&](const auto& entry) {
    if (entry.second.paused || now - entry.second.last_activity < limit) return false;
    expired.push_back(entry.first);
    if (expired.size() > kept_expired_tokens) expired.pop_front();
    return true;
  });
}

namespace {

// Writes all of `bytes` at `offset`.
bool write_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    offset += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

/// Chunk writes and aborts run one at a time on a blocking job, in their order of arrival: the
/// main thread, where they arrive, never waits for the disk or for a finish that holds the
/// registry through a flush or a copy of up to 1 GiB, and a page's chunks keep their order.
class OrderedJobs {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
      if (m_running) return;
      m_running = true;
    }
    (void)platform::spawn_blocking_job([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(m_mutex);
        if (m_jobs.empty()) {
          m_running = false;
          return;
        }
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      job();
    }
  }

  std::mutex m_mutex;
  std::deque<std::function<void()>> m_jobs;
  bool m_running = false;
};

OrderedJobs& ordered_jobs() {
  // Never destroyed: a job may still run while the program exits.
  static auto* jobs = new OrderedJobs;
  return *jobs;
}

Result<void> write_chunk(DownloadMap& tasks, const std::string& token, const platform::Bytes& body) {
  auto it = tasks.find(token);
  if (it == tasks.end()) return make_error(missing_download_text(token));
  auto& task = it->second;
  task.paused = false;
  const auto due = std::min(task.expected - task.written, chunk_size);
  if (body.empty() || body.size() != due) return make_error("文件分块大小异常");
  if (is_file_deleted(task.dir)) return make_error("文件已删除");
  if (!write_at(task.temp_file.fd(), task.written, body)) {
    // Part of the chunk may be on disk: cut it off, so that the page's retry lands at the same
    // place and the file never holds more than was counted.
    (void)::ftruncate(task.temp_file.fd(), static_cast<off_t>(task.written));
    return make_error("文件写入失败，请检查磁盘空间");
  }
  // Write-back starts chunk by chunk, so the flush at the finish has little left to do.
  task.temp_file.start_write_back(task.written, body.size());
  task.written += body.size();
  task.last_activity = std::chrono::steady_clock::now();
  return success();
}

// A pause by the user keeps the download from counting as idle until it goes on.
Result<void> mark_paused(DownloadMap& tasks, const std::string& token, bool paused) {
  auto it = tasks.find(token);
  if (it == tasks.end()) return make_error(missing_download_text(token));
  it->second.paused = paused;
  it->second.last_activity = std::chrono::steady_clock::now();
  return success();
}

/// Runs `work` on the registry in the order of arrival, on a blocking job.
template <class Work>
void with_registry(const platform::Completion<void>& done, Work work) {
  ordered_jobs().post([done, work = std::move(work)]() mutable {
    done.complete_with([&]() -> Result<void> {
      auto registry = download_registry().lock();
      if (!registry) return registry.error();
      return work(***registry);
    });
  });
}

}  // namespace

void write_download_file(std::variant<platform::Json, platform::Bytes> payload, const platform::HttpHeaders& headers,
                         platform::Completion<void> done) {
  auto token = headers.get(download_header);
  if (!token || !visible_ascii_or_tab(*token)) return done(make_error("缺少下载标识"));
  if (auto* mark = std::get_if<platform::Json>(&payload)) {
    const auto* paused = mark->is_object() && mark->size() == 1 && mark->contains("paused") ? &mark->at("paused") : nullptr;
    if (!paused || !paused->is_boolean()) return done(make_error("文件数据无效"));
    return with_registry(done, [token = *token, value = paused->get<bool>()](DownloadMap& tasks) {
      return mark_paused(tasks, token, value);
    });
  }
  auto* body = std::get_if<platform::Bytes>(&payload);
  if (!body) return done(make_error("文件数据无效"));
  with_registry(done, [token = *token, body = std::move(*body)](DownloadMap& tasks) {
    return write_chunk(tasks, token, body);
  });
}

namespace {

// The finish under both locks: the file moved into place and, for a save-as download, the copy
// and its record. Answers the place to show, none without one. The task and every temporary are
// gone when it returns, so that the answer never comes before they are deleted.
Result<std::optional<fs::path>> finish_task(platform::App& app, DownloadMap& tasks, const std::string& token) {
  auto node = tasks.extract(token);
  if (node.empty()) return make_error(missing_download_text(token));
  // The task is gone from here on; its temporary goes with it unless it is renamed into place.
  auto task = std::move(node.mapped());
  if (task.written != task.expected) return make_error("下载文件大小异常");
  // The file itself, not only the count: nothing may be recorded that is longer or shorter.
  struct stat info {};
  if (::fstat(task.temp_file.fd(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != task.expected)
    return make_error("下载文件大小异常");
  if (is_file_deleted(task.dir)) return make_error("文件已删除");
  if (auto synced = task.temp_file.sync(); !synced) return make_error("无法同步下载文件");
  auto cached = task.dir / "content" / task.filename;
  if (auto moved = task.temp_file.commit(cached); !moved) return make_error("无法保存下载文件");
  if (auto recorded = write_record_file(task.dir / "filename", task.filename); !recorded)
    return make_error("无法记录文件路径");
  if (!task.save_path) return std::optional<fs::path>();

  const auto& place = *task.save_path;
  if (auto allowed = check_save_location(app, place); !allowed) return allowed.error();
  if (place.lexically_normal() != cached.lexically_normal()) {
    auto copy = platform::TempFile::create_in(place.parent_path());
    if (!copy) return make_error("无法创建保存文件");
    platform::UniqueFd source(::open(cached.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) return make_error("无法读取下载文件");
    auto failed = copy_file_into(source.get(), *copy);
    source.reset();
    if (failed) return make_error("文件保存失败，请检查磁盘空间和权限");
    if (!copy->sync()) return make_error("无法同步保存文件");
    if (!copy->commit(place)) return make_error("文件保存失败，请检查权限");
  }
  if (!write_export_record(task.dir, place)) return make_error("无法记录保存路径");
  return std::optional<fs::path>(place);
}

void finish_locked(platform::App& app, const std::string& token, const platform::Completion<void>& done) {
  auto registry = download_registry().lock();
  if (!registry) return done(registry.error());
  auto tree = attachment_cache_lock().lock();
  if (!tree) return done(tree.error());
  auto shown = finish_task(app, ***registry, token);
  if (!shown) return done(shown.error());
  if (!*shown) return done(success());
  // Asked for under the locks; the answer comes later from the main thread and completes the
  // command, so nothing here waits for the main thread while holding them.
  app.opener_reveal_in_folder(**shown, [done](Result<void> revealed) {
    if (!revealed) return done(make_error("文件已保存，但无法打开所在目录"));
    done(success());
  });
}

}  // namespace

void finish_download_file(platform::App& app, std::string token, platform::Completion<void> done) {
  // The flush of up to 1 GiB and the save-as copy run on a blocking job: the main thread, where
  // the command arrives, never waits for them.
  on_blocking_job(done, platform::body_failed_text, [&app, token = std::move(token), done] {
    finish_locked(app, token, done);
  });
}

void abort_download_file(std::string token, platform::Completion<void> done) {
  with_registry(done, [token = std::move(token)](DownloadMap& tasks) -> Result<void> {
    // Erasing drops the task under the lock, which deletes its temporary file.
    tasks.erase(token);
    return success();
  });
}

}  // namespace quorvin::files
