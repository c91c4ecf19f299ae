/*
 * Reads whole files, opens paths beneath a directory descriptor without following links, and
 * flushes directories. The readers by path and by descriptor share one loop, read_all, which hands
 * back an errno value that they turn into display text. open_beneath instead answers a bare
 * descriptor or -1 and leaves errno for its caller to interpret.
 */
#include "updater/fs_util.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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
    // Only ENOENT counts as absence. A folder, for instance, opens here but fails at the first
    // read with EISDIR, so it is reported as an error.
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

int open_beneath(int dir_fd, const std::filesystem::path& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    auto fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how));
    if (fd >= 0 || errno != EINTR) {
      // Failures such as ENOENT or ELOOP are final. Only ENOSYS and EPERM lead to the walk below,
      // which then gives the answer.
      if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
      break;
    }
  }
  // No openat2 (an older kernel, a seccomp filter): walk the components without following links.
  platform::UniqueFd at(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!at.valid()) return -1;
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    auto text = part.string();
    // Components are checked before one is opened. Even a ".." that would stay inside the
    // directory is refused, with EXDEV, the error openat2 gives for an escape.
    if (text.empty() || text == "." || text == ".." || text == "/") {
      errno = EXDEV;
      return -1;
    }
    parts.push_back(std::move(text));
  }
  if (parts.empty()) {
    errno = ENOENT;
    return -1;
  }
  // For "a/b/c.js" this opens a, then b within it; the caller's flags apply only to c.js.
  // O_NOFOLLOW guards just the last component of a call, hence one call per component.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    platform::UniqueFd next(::openat(at.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return -1;
    at = std::move(next);
  }
  return ::openat(at.get(), parts.back().c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
}

Result<std::string> read_open_file(int fd) {
  std::string bytes;
  if (int error = read_all(fd, bytes); error != 0) return make_error(os_error_text(error));
  return bytes;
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
