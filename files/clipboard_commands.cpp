/*
 * Carries text, images and files between the system clipboard and the page. Reads answer through a
 * callback, and answer_read turns what arrives into one reply; writes return a failure code at
 * once, which written turns into a message. A file goes out in two steps: write_clipboard_copy
 * stores the bytes in a fresh private directory, then offer_clipboard_copy puts that path on the
 * clipboard and removes the directory if this fails. After a success the directory has to stay,
 * since the clipboard holds just a path, so sweep_clipboard_copies later clears the ones no longer
 * offered.
 */
#include "files/clipboard_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "files/file_names.hpp"
#include "files/saved_copies.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"
#include "platform/runtime.hpp"
#include "platform/uri_list.hpp"

namespace quorvin::files {
namespace {

constexpr const char* open_for_read_text = "无法读取系统剪贴板，请重试";
constexpr const char* open_for_write_text = "无法访问系统剪贴板，请重试";

// T is what the page receives and Value what the clipboard delivers. Convert runs on a successful
// read alone and gets an empty optional when the clipboard holds nothing of that kind, so "nothing
// there" is an answer and not an error.
template <class T, class Value, class Convert>
void answer_read(const platform::Completion<T>& done, platform::ClipboardRead<std::optional<Value>> read, const char* read_failed,
                 const char* convert_failed, Convert convert) {
  if (auto* failure = std::get_if<platform::ClipboardFailure>(&read)) {
    switch (*failure) {
      case platform::ClipboardFailure::open:
        return done(make_error(open_for_read_text));
      case platform::ClipboardFailure::convert:
        return done(make_error(convert_failed));
      // Access failures land here, as do kinds without a text of their own.
      default:
        return done(make_error(read_failed));
    }
  }
  // Each branch of the switch returns, so the variant holds its first alternative here and
  // std::get cannot throw.
  done(convert(std::move(std::get<0>(read))));
}

// An empty optional means the write worked. A clipboard that would not open gets the shared text;
// other failures get the caller's own.
Result<void> written(std::optional<platform::ClipboardFailure> failure, const char* write_failed) {
  if (!failure) return success();
  return make_error(*failure == platform::ClipboardFailure::open ? open_for_write_text : write_failed);
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL makes the call fail if the name exists, even as a dangling link, so nothing already
  // there is overwritten. Mode 0600 keeps the content to the user from the first byte on.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return make_error(std::strerror(errno));
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd.get(), bytes.data(), bytes.size());
    // A signal came before any byte was taken; the same span is tried again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return make_error(std::strerror(errno));
    // A write may take less than it was given: 10 bytes with 4 taken leave a span of 6 for the
    // next round.
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  // Some file systems report a failed write only at close, so success waits for its result.
  if (int error = fd.close(); error != 0) return make_error(std::strerror(error));
  return success();
}

}  // namespace

void clipboard_text(platform::App& app, platform::Completion<std::string> done) {
  auto clipboard = app.clipboard();
  if (!clipboard) return done(make_error(open_for_read_text));
  // The callback may run after this function has returned, so it holds its own copy of done.
  clipboard->read_text([done](platform::ClipboardRead<std::optional<std::string>> read) {
    answer_read<std::string, std::string>(done, std::move(read), "无法读取剪贴板文本，请重试", "无法读取剪贴板文本，请重试",
                                          [](std::optional<std::string> text) -> Result<std::string> {
                                            return text.value_or(std::string());
                                          });
  });
}

void clipboard_image(platform::App& app, platform::Completion<platform::Bytes> done) {
  auto clipboard = app.clipboard();
  if (!clipboard) return done(make_error(open_for_read_text));
  clipboard->read_image([done](platform::ClipboardRead<std::optional<platform::Bytes>> read) {
    answer_read<platform::Bytes, platform::Bytes>(
        done, std::move(read), "无法读取剪贴板图片，请重新截图后重试", "剪贴板图片转换失败，请重试",
        [](std::optional<platform::Bytes> png) -> Result<platform::Bytes> { return png.value_or(platform::Bytes()); });
  });
}

void clipboard_files(platform::App& app, std::shared_ptr<AttachmentHandles> handles, platform::Completion<platform::Json> done) {
  auto clipboard = app.clipboard();
  if (!clipboard) return done(make_error(open_for_read_text));
  // The shared pointer keeps the handles alive until the clipboard has answered.
  clipboard->read_files([done, handles](platform::ClipboardRead<std::optional<std::vector<std::string>>> read) {
    answer_read<platform::Json, std::vector<std::string>>(
        done, std::move(read), "无法读取剪贴板文件列表", "无法读取剪贴板文件列表",
        [&](std::optional<std::vector<std::string>> paths) -> Result<platform::Json> {
          auto reply = platform::Json::array();
          if (!paths) return reply;
          // An unusable path yields a record with its own error and leaves the others intact; an
          // error of the call itself fails the whole reply.
          auto records = register_attachment_paths(*handles, *paths);
          if (!records) return records.error();
          for (const auto& record : *records) reply.push_back(to_json(record));
          return reply;
        });
  });
}

Result<void> copy_text_to_clipboard(platform::App& app, const std::string& text) {
  auto clipboard = app.clipboard();
  if (!clipboard) return make_error(open_for_write_text);
  return written(clipboard->write_text(text), "复制失败，请稍后重试");
}

namespace {

// The checked name and body of a copy_file_to_clipboard call.
Result<std::string> copy_name(const std::variant<platform::Json, platform::Bytes>& payload,
                              const platform::HttpHeaders& headers) {
  auto header = headers.get("x-quorvin-filename");
  // Raw UTF-8 in the header is refused like a missing header: the name has to arrive
  // percent-encoded.
  if (!header || !visible_ascii_or_tab(*header)) return make_error("缺少文件名，无法复制");
  auto name = decode_file_name_header(*header);
  if (!name) return make_error("文件名编码无效");
  // The decoded name is the one to check, as %2F turns into a slash only by decoding.
  if (auto valid = validate_file_name(*name); !valid) return valid.error();
  // Passing this check is what lets both callers use std::get<Bytes> on the payload without a
  // throw.
  const auto* body = std::get_if<platform::Bytes>(&payload);
  if (!body) return make_error("文件数据无效，无法复制");
  if (body->size() > max_whole_file) return make_error("文件大小超过 1GB 上限");
  return *name;
}

// Takes the path of the file, not of its directory: for clipboard/file-Ab12Cd/a.txt it removes
// file-Ab12Cd. A file lying directly in clipboard would take all copies with it. Failures are
// dropped because the callers are already reporting another error.
void remove_copy_dir(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path.parent_path(), ignored);
}

}  // namespace

Result<void> copy_file_to_clipboard(platform::App& app, const std::variant<platform::Json, platform::Bytes>& payload,
                                    const platform::HttpHeaders& headers) {
  auto name = copy_name(payload, headers);
  if (!name) return name.error();
  auto local = app.app_local_data_dir();
  if (!local) return make_error("无法访问文件缓存目录");
  auto copied = prepare_file_cache_entry(app, *local / "clipboard", *name, std::get<platform::Bytes>(payload));
  if (!copied) return copied.error();
  return success();
}

void copy_file_to_clipboard(platform::App& app, std::variant<platform::Json, platform::Bytes> payload,
                            const platform::HttpHeaders& headers, platform::Completion<void> done) {
  // Checked before the job starts, so a refused name or body is answered on the calling thread
  // with nothing written.
  auto name = copy_name(payload, headers);
  if (!name) return done(name.error());
  auto local = app.app_local_data_dir();
  if (!local) return done(make_error("无法访问文件缓存目录"));
  // Up to 1 GiB is written on a blocking job; only the offer itself is made on the main thread.
  on_blocking_job(done, "无法写入文件，请检查磁盘空间和权限",
                  [&app, dir = *local / "clipboard", name = std::move(*name), payload = std::move(payload), done] {
                    auto path = write_clipboard_copy(dir, name, std::get<platform::Bytes>(payload));
                    if (!path) return done(path.error());
                    // The path is captured by value because this job may end before the main
                    // thread gets to the offer.
                    auto posted = app.run_on_main_thread([&app, path = *path, done] {
                      done(offer_clipboard_copy(app, path));
                    });
                    // Without a posted task offer_clipboard_copy gets no chance to clean up or
                    // answer, so both happen here.
                    if (!posted) {
                      remove_copy_dir(*path);
                      done(make_error(open_for_write_text));
                    }
                  });
}

Result<std::filesystem::path> write_clipboard_copy(const std::filesystem::path& clipboard_dir, const std::string& name,
                                                   std::span<const std::uint8_t> bytes) {
  if (auto valid = validate_file_name(name); !valid) return valid.error();
  if (!platform::create_private_dir_all(clipboard_dir)) return make_error("无法创建文件缓存目录，请检查磁盘空间和权限");
  std::filesystem::path dir;
  // Only a name already taken is worth another try. Attempts run from 0 to 63, so the 64th clash
  // gives up; any other error ends the loop at once.
  for (int attempt = 0;; ++attempt) {
    dir = clipboard_dir / (std::string(clipboard_copy_prefix) + platform::random_alphanumeric(6));
    // mkdir fails on an existing entry, so success proves the directory is new and belongs to this
    // copy.
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 63) return make_error("无法准备文件，请检查磁盘空间和权限");
  }
  auto path = dir / name;
  // A half-written file goes together with its directory.
  if (!write_new_file(path, bytes)) {
    remove_copy_dir(path);
    return make_error("无法写入文件，请检查磁盘空间和权限");
  }
  return path;
}

Result<void> offer_clipboard_copy(platform::App& app, const std::filesystem::path& path) {
  auto clipboard = app.clipboard();
  auto put = clipboard ? written(clipboard->write_file(path), "复制文件失败，请稍后重试")
                       : Result<void>(make_error(open_for_write_text));
  // After an error the path no longer leads to a file, so the caller must not use it.
  if (!put) remove_copy_dir(path);
  return put;
}

Result<std::filesystem::path> prepare_file_cache_entry(platform::App& app, const std::filesystem::path& clipboard_dir,
                                                       const std::string& name, std::span<const std::uint8_t> bytes) {
  auto path = write_clipboard_copy(clipboard_dir, name, bytes);
  if (!path) return path.error();
  if (auto put = offer_clipboard_copy(app, *path); !put) return put.error();
  return path;
}

Result<void> remove_clipboard_copies(const std::filesystem::path& clipboard_dir,
                                     const std::set<std::filesystem::path>& keep) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(clipboard_dir, error);
  // No directory means no copy was ever made, or all are gone already.
  if (error == std::errc::no_such_file_or_directory) return success();
  std::optional<std::string> first_error;
  // Keeps the first failure. An entry that vanished meanwhile counts as removed.
  auto note = [&](const std::error_code& failed) {
    if (failed && failed != std::errc::no_such_file_or_directory && !first_error) first_error = failed.message();
  };
  note(error);
  // A failed increment sets error, which ends the loop and is noted after it.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const auto path = entries->path();
    // Paths are compared as spelled, so keep has to name directories with the same clipboard_dir
    // prefix.
    if (!path.filename().string().starts_with(clipboard_copy_prefix) || keep.contains(path)) continue;
    // The entry itself, never what a link names.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // Kept apart from error, which the loop condition tests; otherwise one failed removal would
    // end the walk.
    std::error_code removed;
    fs::remove_all(path, removed);
    note(removed);
  }
  note(error);
  if (first_error) return make_error(*first_error);
  return success();
}

void sweep_clipboard_copies(platform::App& app) {
  auto clipboard = app.clipboard();
  auto local = app.app_local_data_dir();
  if (!clipboard || !local) return;
  clipboard->read_files([dir = *local / "clipboard"](platform::ClipboardRead<std::optional<std::vector<std::string>>> read) {
    // When the clipboard cannot say what it offers, every copy is kept.
    auto* entries = std::get_if<0>(&read);
    if (!entries) return;
    // Holds directories, not files: an offered …/clipboard/file-Ab12Cd/a.txt keeps
    // …/clipboard/file-Ab12Cd.
    std::set<std::filesystem::path> offered;
    // A clipboard that answers without a file list leaves the set empty, so all copies are
    // removed.
    if (*entries)
      for (const auto& entry : **entries)
        if (auto path = platform::file_uri_local_path(entry))
          offered.insert(std::filesystem::path(*path).lexically_normal().parent_path());
    (void)platform::spawn_blocking_job([dir, offered] { (void)remove_clipboard_copies(dir, offered); });
  });
}

Result<void> copy_screenshot_image(platform::App& app, const std::vector<std::uint8_t>& bytes) {
  auto clipboard = app.clipboard();
  if (!clipboard) return make_error(open_for_write_text);
  auto failure = clipboard->write_image(bytes);
  // Told apart because trying again cannot help when the bytes are no readable image.
  if (failure == platform::ClipboardFailure::convert) return make_error("截图数据无效，无法复制");
  return written(failure, "截图已完成，但剪贴板暂不可用，请重试");
}

}  // namespace quorvin::files
