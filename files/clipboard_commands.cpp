#include "files/clipboard_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_names.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"

namespace quorvin::files {
namespace {

constexpr const char* open_for_read_text = "无法读取系统剪贴板，请重试";
constexpr const char* open_for_write_text = "无法访问系统剪贴板，请重试";

template <class T, class Value, class Convert>
void answer_read(const platform::Completion<T>& done, platform::ClipboardRead<std::optional<Value>> read, const char* read_failed,
                 const char* convert_failed, Convert convert) {
  if (auto* failure = std::get_if<platform::ClipboardFailure>(&read)) {
    switch (*failure) {
      case platform::ClipboardFailure::open:
        return done(make_error(open_for_read_text));
      case platform::ClipboardFailure::convert:
        return done(make_error(convert_failed));
      default:
        return done(make_error(read_failed));
    }
  }
  done(convert(std::move(std::get<0>(read))));
}

Result<void> written(std::optional<platform::ClipboardFailure> failure, const char* write_failed) {
  if (!failure) return success();
  return make_error(*failure == platform::ClipboardFailure::open ? open_for_write_text : write_failed);
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(std::strerror(errno));
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      int error = errno;
      ::close(fd);
      return make_error(std::strerror(error));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  if (::close(fd) != 0) return make_error(std::strerror(errno));
  return success();
}

}  // namespace

void clipboard_text(platform::App& app, platform::Completion<std::string> done) {
  auto clipboard = app.clipboard();
  if (!clipboard) return done(make_error(open_for_read_text));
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
  clipboard->read_files([done, handles](platform::ClipboardRead<std::optional<std::vector<std::string>>> read) {
    answer_read<platform::Json, std::vector<std::string>>(
        done, std::move(read), "无法读取剪贴板文件列表", "无法读取剪贴板文件列表",
        [&](std::optional<std::vector<std::string>> paths) -> Result<platform::Json> {
          auto reply = platform::Json::array();
          if (!paths) return reply;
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

Result<void> copy_file_to_clipboard(platform::App& app, const std::variant<platform::Json, platform::Bytes>& payload,
                                    const platform::HttpHeaders& headers) {
  auto header = headers.get("x-quorvin-filename");
  if (!header || !visible_ascii_or_tab(*header)) return make_error("缺少文件名，无法复制");
  auto name = decode_file_name_header(*header);
  if (!name) return make_error("文件名编码无效");
  if (auto valid = validate_file_name(*name); !valid) return valid.error();
  const auto* body = std::get_if<platform::Bytes>(&payload);
  if (!body) return make_error("文件数据无效，无法复制");
  if (body->size() > max_whole_file) return make_error("文件大小超过 1GB 上限");
  auto local = app.app_local_data_dir();
  if (!local) return make_error("无法访问文件缓存目录");
  auto copied = prepare_file_cache_entry(app, *local / "clipboard", *name, *body);
  if (!copied) return copied.error();
  return success();
}

Result<std::filesystem::path> prepare_file_cache_entry(platform::App& app, const std::filesystem::path& clipboard_dir,
                                                       const std::string& name, std::span<const std::uint8_t> bytes) {
  if (auto valid = validate_file_name(name); !valid) return valid.error();
  if (!platform::create_private_dir_all(clipboard_dir)) return make_error("无法创建文件缓存目录，请检查磁盘空间和权限");
  std::filesystem::path dir;
  for (int attempt = 0;; ++attempt) {
    dir = clipboard_dir / ("file-" + platform::random_alphanumeric(6));
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 63) return make_error("无法准备文件，请检查磁盘空间和权限");
  }
  auto remove_dir = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  };
  auto path = dir / name;
  if (!write_new_file(path, bytes)) {
    remove_dir();
    return make_error("无法写入文件，请检查磁盘空间和权限");
  }
  auto clipboard = app.clipboard();
  auto put = clipboard ? written(clipboard->write_file(path), "复制文件失败，请稍后重试")
                       : Result<void>(make_error(open_for_write_text));
  if (!put) {
    remove_dir();
    return put.error();
  }
  return path;
}

Result<void> copy_screenshot_image(platform::App& app, const std::vector<std::uint8_t>& bytes) {
  auto clipboard = app.clipboard();
  if (!clipboard) return make_error(open_for_write_text);
  auto failure = clipboard->write_image(bytes);
  if (failure == platform::ClipboardFailure::convert) return make_error("截图数据无效，无法复制");
  return written(failure, "截图已完成，但剪贴板暂不可用，请重试");
}

}  // namespace quorvin::files
