/*
 * Lets the interface read local files by handle instead of by path. Registering a clipboard URL or
 * a dropped path opens the file, takes its fingerprint and stores both under a new token. A later
 * read looks the token up, opens the path again and returns bytes only if the fingerprint is
 * unchanged. The handle table and the list of dropped paths have separate locks; dropped_files
 * takes the second while holding the first, so no code may take them the other way round.
 */
#include "files/attachment_handles.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "files/downloads.hpp"
#include "files/saved_copies.hpp"
#include "files/token_counter.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uri_list.hpp"

namespace quorvin::files {
namespace {

constexpr const char* busy_text = "文件读取繁忙，请重试";
constexpr const char* unreadable_text = "文件不可读取，请重新添加";
constexpr const char* moved_text = "文件已移动或无法读取，请重新添加";
constexpr const char* changed_text = "文件内容已变化，请移除后重新添加";
constexpr long proc_super_magic = 0x9fa0;

// The last component of `text` read as a path, "" when it has none.
std::string last_component(const std::string& text) {
  auto name = std::filesystem::path(text).filename().string();
  return name == "." || name == ".." ? std::string() : name;
}

bool under(const std::string& path, std::string_view root) {
  // The slash test keeps /process from counting as under /proc.
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

AttachmentHandleInfo refusal(const std::string& name, std::string message) {
  AttachmentHandleInfo info;
  info.name = name;
  info.error = std::move(message);
  return info;
}

std::uint64_t nanoseconds(const timespec& time) {
  // Relies on the range checks in file_fingerprint: a negative second count would turn into a huge
  // number, and one too large would overflow the product.
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(time.tv_nsec);
}

// Registers an absolute local path; `input` names the record when it is refused.
AttachmentHandleInfo register_path(AttachmentHandles::Table& table, const std::string& path, const std::string& input) {
  if (path.empty() || path.front() != '/') return refusal(last_component(input), moved_text);
  auto fd = open_attachment(path);
  if (!fd) return refusal(last_component(input), fd.message());
  auto fingerprint = file_fingerprint(fd->get());
  if (!fingerprint) return refusal(last_component(input), fingerprint.message());
  std::error_code error;
  // The table gets the path with its links resolved, so changing a link later does not redirect
  // the handle. If the file is swapped between the open and this call, the stored fingerprint is
  // still that of the file opened, and reading reports a change.
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return refusal(last_component(input), moved_text);
  auto name = canonical.filename().string();
  if (name.empty()) return refusal(last_component(input), "文件名无效");

  auto handle = next_token();
  // The five numbers go by position, so two swapped by mistake would still compile and only show
  // up as failed checks when reading.
  table[handle] = AttachmentHandle{canonical.string(),  fingerprint->size,  fingerprint->modified,
                                   fingerprint->device, fingerprint->inode, fingerprint->changed};
  // The interface gets milliseconds, 1500 for 1'500'000'000 ns, while the table keeps the
  // nanoseconds for exact comparison.
  return AttachmentHandleInfo{handle, name, fingerprint->size, fingerprint->modified / 1'000'000, std::nullopt};
}

// A clipboard entry: only an absolute file:// URL. A bare path would be read against the
// program's working folder, and any other text names no file the user copied.
AttachmentHandleInfo register_entry(AttachmentHandles::Table& table, const std::string& input) {
  auto local = platform::file_uri_local_path(input);
  if (!local) return refusal(last_component(input), "剪贴板文件路径无效");
  return register_path(table, *local, input);
}

}  // namespace

platform::Json to_json(const AttachmentHandleInfo& info) {
  auto json = platform::Json::object();
  json["handle"] = info.handle;
  json["name"] = info.name;
  json["size"] = info.size;
  json["modified"] = info.modified;
  // The key is written either way, with null for success, so each record has the same shape.
  json["error"] = info.error ? platform::Json(*info.error) : platform::Json(nullptr);
  return json;
}

Result<platform::UniqueFd> open_attachment(const std::string& path) {
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  open_how how{};
  // O_NOCTTY keeps a terminal from becoming the program's controlling one. Pipes and devices may
  // open here; file_fingerprint turns them away afterwards.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Refuses links such as /proc/self/fd/3, which lead straight to an open file whatever their text
  // says. Ordinary links are still followed.
  how.resolve = RESOLVE_NO_MAGICLINKS;
  platform::UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!fd && (errno == ENOSYS || errno == EPERM)) {
    // Without openat2 (an old kernel, a sandbox's filter) the path's own spelling is judged.
    auto normal = std::filesystem::path(path).lexically_normal().string();
    // Normalizing first turns /tmp/../proc/self into /proc/self. The last test has no slash
    // because it is meant for sibling names such as /dev/stdin and /dev/stdout.
    if (under(normal, "/proc") || under(normal, "/dev/fd") || normal.starts_with("/dev/std"))
      return make_error(unreadable_text);
    fd.reset(::open(path.c_str(), static_cast<int>(how.flags)));
  }
  // Depends on errno from whichever open ran last, so nothing that could set it may come in
  // between.
  if (!fd) return make_error(errno == ENOENT || errno == ENOTDIR ? moved_text : unreadable_text);
  struct statfs system {};
  // Asks the open descriptor and not the path, so a file reached through an ordinary link into
  // /proc is refused too.
  if (::fstatfs(fd.get(), &system) != 0 || static_cast<long>(system.f_type) == proc_super_magic)
    return make_error(unreadable_text);
  return fd;
}

Result<FileFingerprint> file_fingerprint(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_error(unreadable_text);
  // Only regular files: a folder cannot be sent, and a pipe or device would block the reads.
  if (!S_ISREG(info.st_mode)) return make_error("暂不支持发送文件夹，请先压缩为文件");
  if (info.st_mtim.tv_sec < 0 || info.st_ctim.tv_sec < 0) return make_error("文件时间无效");
  // One second less than the largest whole count leaves room for the nanoseconds: 18446744072
  // seconds plus 999999999 ns still fits in 64 bits.
  constexpr auto latest = std::numeric_limits<std::uint64_t>::max() / 1'000'000'000 - 1;
  if (static_cast<std::uint64_t>(info.st_mtim.tv_sec) > latest || static_cast<std::uint64_t>(info.st_ctim.tv_sec) > latest)
    return make_error("文件时间无效");
  return FileFingerprint{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                         static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                         nanoseconds(info.st_ctim)};
}

Result<std::vector<AttachmentHandleInfo>> register_attachment_paths(AttachmentHandles& handles,
                                                                    const std::vector<std::string>& inputs) {
  auto guard = handles.table().lock();
  if (!guard) return make_error(busy_text);
  std::vector<AttachmentHandleInfo> records;
  records.reserve(inputs.size());
  // A refused entry becomes a record with its error, so the answer keeps the order and number of
  // the inputs. Only failing to get the lock fails the whole call.
  for (const auto& input : inputs) records.push_back(register_entry(***guard, input));
  return records;
}

void AttachmentHandles::allow_dropped(const std::vector<std::string>& paths) {
  std::lock_guard lock(m_dropped_mutex);
  // Replaces the earlier list, so paths left over from the last drop can no longer be taken. A
  // multiset lets a path that was delivered twice be taken twice.
  m_dropped = std::multiset<std::string>(paths.begin(), paths.end());
}

void AttachmentHandles::forget_dropped() {
  std::lock_guard lock(m_dropped_mutex);
  m_dropped.clear();
}

bool AttachmentHandles::take_dropped(const std::string& path) {
  std::lock_guard lock(m_dropped_mutex);
  auto it = m_dropped.find(path);
  if (it == m_dropped.end()) return false;
  // Erasing by iterator removes one copy; erasing by value would remove all equal ones. A path
  // dropped once thus answers true once, then false until the next drop.
  m_dropped.erase(it);
  return true;
}

void on_attachment_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::drag_drop) {
    if (auto handles = app.state<AttachmentHandles>()) handles->allow_dropped(event.paths);
  } else if (event.kind == platform::WindowEvent::Kind::load_started) {
    // A newly loaded page must not use paths that were dropped on the page before it.
    if (auto handles = app.state<AttachmentHandles>()) handles->forget_dropped();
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
    // The permission is used up even when register_path refuses the file, so another try needs a
    // new drop.
    reply.push_back(to_json(dropped ? register_path(***guard, input, input) : refusal(last_component(input), moved_text)));
  }
  return reply;
}

Result<platform::Bytes> read_attachment_bytes(AttachmentHandles& handles, const std::string& handle,
                                              std::uint64_t start, std::uint64_t end) {
  AttachmentHandle entry;
  {
    // The entry is copied and the lock given up before the disk is touched, so a slow file does
    // not hold up other handles. A release during the read does not stop it.
    auto guard = handles.table().lock();
    if (!guard) return make_error(busy_text);
    auto& table = ***guard;
    auto it = table.find(handle);
    if (it == table.end()) return make_error("文件已移除，请重新添加");
    entry = it->second;
  }
  // The first test must come first, because end - start is unsigned and would wrap. An equal start
  // and end pass and give an empty buffer; with size 10, an end of 11 is refused.
  if (end < start || end > entry.size || end - start > max_attachment_read) return make_error("文件读取范围无效");

  // The checks and the read use one descriptor: the path may be swapped for another file at any
  // moment, and a same-size file given the old modification time is still another inode.
  auto fd = open_attachment(entry.path);
  if (!fd) return make_error(unreadable_text);
  auto now = file_fingerprint(fd->get());
  if (!now) return now.error();
  if (now->device != entry.device || now->inode != entry.inode || now->size != entry.size ||
      now->modified != entry.modified || now->changed != entry.changed)
    return make_error(changed_text);

  platform::Bytes buffer(end - start, 0);
  std::size_t filled = 0;
  // pread may return less than asked, so each round continues at start + filled. A result of 0
  // before the buffer is full means the file became shorter after the check, and fails the read
  // instead of returning fewer bytes.
  while (filled < buffer.size()) {
    auto got = ::pread(fd->get(), buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(start + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return make_error("文件读取失败，请重新添加");
    filled += static_cast<std::size_t>(got);
  }
  return buffer;
}

void read_attachment_range(std::shared_ptr<AttachmentHandles> handles, std::string handle, std::uint64_t start,
                           std::uint64_t end, platform::Completion<platform::Bytes> done) {
  // The job owns a share of the handles, so they live until it has run. The completion is copied
  // into it because on_blocking_job receives it as well.
  on_blocking_job(done, "文件读取失败，请重新添加", [handles = std::move(handles), handle = std::move(handle), start, end, done] {
    done(read_attachment_bytes(*handles, handle, start, end));
  });
}

Result<void> release_attachment(AttachmentHandles& handles, std::string handle) {
  auto guard = handles.table().lock();
  // An unknown handle erases nothing and still answers success, so releasing twice is fine.
  if (guard) (**guard)->erase(handle);
  return success();
}

}  // namespace quorvin::files
