#include "files/attachment_handles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "files/downloads.hpp"
#include "files/token_counter.hpp"
#include "platform/http.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::files {
namespace {

constexpr const char* busy_text = "文件读取繁忙，请重试";
constexpr const char* unreadable_text = "文件不可读取，请重新添加";

// The last component of `text` read as a path, "" when it has none.
std::string last_component(const std::string& text) {
  auto name = std::filesystem::path(text).filename().string();
  return name == "." || name == ".." ? std::string() : name;
}

// A file:// URL as a local path; nullopt when it names no local file.
std::optional<std::string> file_url_path(const std::string& url) {
  auto rest = std::string_view(url).substr(7);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = rest.substr(0, slash);
  // Files on another machine have no local path here.
  if (!host.empty() && host != "localhost") return std::nullopt;
  auto path = rest.substr(slash);
  if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  auto decoded = platform::percent_decode(path);
  // A NUL byte can name no file.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

AttachmentHandleInfo refusal(const std::string& name, std::string message) {
  AttachmentHandleInfo info;
  info.name = name;
  info.error = std::move(message);
  return info;
}

AttachmentHandleInfo register_one(AttachmentHandles::Table& table, const std::string& input) {
  std::string path = input;
  if (input.starts_with("file://")) {
    auto local = file_url_path(input);
    if (!local) return refusal(last_component(input), "剪贴板文件路径无效");
    path = *local;
  }
  std::error_code error;
  auto canonical = path.empty() ? std::filesystem::path() : std::filesystem::canonical(path, error);
  if (path.empty() || error) return refusal(last_component(input), "文件已移动或无法读取，请重新添加");
  auto fingerprint = file_fingerprint(canonical.string());
  if (!fingerprint) return refusal(last_component(input), fingerprint.message());
  auto name = canonical.filename().string();
  if (name.empty()) return refusal(last_component(input), "文件名无效");

  auto handle = next_token();
  table[handle] = AttachmentHandle{canonical.string(), fingerprint->size, fingerprint->modified};
  return AttachmentHandleInfo{handle, name, fingerprint->size, fingerprint->modified / 1'000'000, std::nullopt};
}

}  // namespace

platform::Json to_json(const AttachmentHandleInfo& info) {
  auto json = platform::Json::object();
  json["handle"] = info.handle;
  json["name"] = info.name;
  json["size"] = info.size;
  json["modified"] = info.modified;
  json["error"] = info.error ? platform::Json(*info.error) : platform::Json(nullptr);
  return json;
}

Result<FileFingerprint> file_fingerprint(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return make_error(unreadable_text);
  // Only regular files: a folder cannot be sent, and a pipe or device would block the reads.
  if (!S_ISREG(info.st_mode)) return make_error("暂不支持发送文件夹，请先压缩为文件");
  if (info.st_mtim.tv_sec < 0) return make_error("文件时间无效");
  auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  if (seconds > std::numeric_limits<std::uint64_t>::max() / 1'000'000'000 - 1) return make_error("文件时间无效");
  return FileFingerprint{static_cast<std::uint64_t>(info.st_size),
                         seconds * 1'000'000'000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
}

Result<std::vector<AttachmentHandleInfo>> register_attachment_paths(AttachmentHandles& handles,
                                                                    const std::vector<std::string>& inputs) {
  auto guard = handles.table().lock();
  if (!guard) return make_error(busy_text);
  std::vector<AttachmentHandleInfo> records;
  records.reserve(inputs.size());
  for (const auto& input : inputs) records.push_back(register_one(***guard, input));
  return records;
}

void AttachmentHandles::allow_dropped(const std::vector<std::string>& paths) {
  std::lock_guard lock(m_dropped_mutex);
  m_dropped.insert(paths.begin(), paths.end());
}

bool AttachmentHandles::take_dropped(const std::string& path) {
  std::lock_guard lock(m_dropped_mutex);
  auto it = m_dropped.find(path);
  if (it == m_dropped.end()) return false;
  m_dropped.erase(it);
  return true;
}

void on_attachment_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::drag_drop) {
    if (auto handles = app.state<AttachmentHandles>()) handles->allow_dropped(event.paths);
  } else if (event.kind == platform::WindowEvent::Kind::load_started) {
    drop_window_downloads(window.label());
  }
}

Result<platform::Json> dropped_files(AttachmentHandles& handles, std::vector<std::string> paths) {
  auto guard = handles.table().lock();
  if (!guard) return make_error(busy_text);
  auto reply = platform::Json::array();
  for (const auto& input : paths) {
    // Only what the desktop's drop delivered; any other text could name any file of the user.
    bool dropped = handles.take_dropped(input);
    reply.push_back(to_json(dropped ? register_one(***guard, input)
                                    : refusal(last_component(input), "文件已移动或无法读取，请重新添加")));
  }
  return reply;
}

Result<platform::Bytes> read_attachment_range(AttachmentHandles& handles, std::string handle, std::uint64_t start,
                                              std::uint64_t end) {
  auto guard = handles.table().lock();
  if (!guard) return make_error(busy_text);
  auto& table = ***guard;
  auto it = table.find(handle);
  if (it == table.end()) return make_error("文件已移除，请重新添加");
  const auto& entry = it->second;
  if (end < start || end > entry.size || end - start > max_attachment_read) return make_error("文件读取范围无效");

  auto now = file_fingerprint(entry.path);
  if (!now) return now.error();
  if (now->size != entry.size || now->modified != entry.modified)
    return make_error("文件内容已变化，请移除后重新添加");

  platform::UniqueFd fd(::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return make_error(unreadable_text);
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) return make_error("文件读取失败");
  platform::Bytes buffer(end - start, 0);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return make_error("文件读取失败，请重新添加");
    filled += static_cast<std::size_t>(got);
  }
  return buffer;
}

Result<void> release_attachment(AttachmentHandles& handles, std::string handle) {
  auto guard = handles.table().lock();
  if (guard) (**guard)->erase(handle);
  return success();
}

}  // namespace quorvin::files
