#include "updater/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.hpp"

namespace quorvin::updater {
namespace {

// Reads everything from an open file; answers errno, or 0 on success.
int read_all(int fd, std::string& out) {
  char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error(os_error_text(errno));
  }
  std::string bytes;
  if (int error = read_all(file.get(), bytes); error != 0) return make_error(os_error_text(error));
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_file_if_exists(path);
  if (!bytes) return bytes.error();
  if (!bytes->has_value()) return make_error(os_error_text(ENOENT));
  return std::move(**bytes);
}

bool regular_file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<void> sync_directory(const std::filesystem::path& dir) {
  platform::UniqueFd file(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.get() < 0) return make_error(os_error_text(errno));
  if (::fsync(file.get()) != 0) return make_error(os_error_text(errno));
  return success();
}

}  // namespace quorvin::updater
