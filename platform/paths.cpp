/*
 * Works out the user's data folder, creates and restricts folders, and reads the interface
 * language from the environment. user_data_dir only computes a path and creates nothing.
 * create_private_dir_all leaves the mode of existing folders alone, while make_dir_private
 * corrects it for a single folder.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.hpp"

namespace quorvin::platform {
namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

Result<std::filesystem::path> user_data_dir(const std::string& identifier) {
  auto data_home = env_text("XDG_DATA_HOME");
  // A relative value is ignored. With "data" here, HOME "/home/u" and identifier "app", the result
  // is /home/u/.local/share/app.
  if (!data_home.empty() && data_home.front() == '/') return std::filesystem::path(data_home) / identifier;
  auto home = env_text("HOME");
  if (home.empty() || home.front() != '/') return make_error("无法确定用户数据目录：未设置 HOME");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

Result<void> create_private_dir_all(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (current == current.root_path()) continue;
    // EEXIST is accepted, so a folder made meanwhile by another process is no failure. It is also
    // returned for a plain file, hence the directory check at the end.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
      return make_error(std::string(std::strerror(errno)) + ": " + current.string());
  }
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return make_error("不是目录: " + dir.string());
  return success();
}

Result<void> make_dir_private(const std::filesystem::path& dir) {
  // Owner and mode are checked and changed through one descriptor, so a path swapped meanwhile has
  // no effect. O_NOFOLLOW refuses a symbolic link as the last part.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return make_error(std::string(std::strerror(errno)) + ": " + dir.string());
  struct stat info {};
  std::string failure;
  if (::fstat(fd.get(), &info) != 0)
    failure = std::strerror(errno);
  else if (info.st_uid != ::geteuid())
    failure = "文件夹属于另一个用户";
  else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0 && errno != EROFS)
    failure = std::strerror(errno);  // a read-only file system keeps the mode, and takes no write either
  // The error text was copied beforehand because closing may change errno.
  fd.reset();
  if (!failure.empty()) return make_error(failure + ": " + dir.string());
  return success();
}

std::string user_ui_language() {
  std::string locale = "C";
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env_text(name); !value.empty()) {
      locale = value;
      break;
    }
  }
  // LANGUAGE is a priority list that leads, except in the "C" locale (as gettext does).
  if (locale == "C" || locale == "POSIX") return locale;
  auto list = env_text("LANGUAGE");
  for (std::size_t start = 0; start < list.size();) {
    // Empty items are skipped, so ":de:en" gives "de".
    auto end = std::min(list.find(':', start), list.size());
    if (end > start) return list.substr(start, end - start);
    start = end + 1;
  }
  return locale;
}

std::string os_display_name() { return "Linux"; }

}  // namespace quorvin::platform
