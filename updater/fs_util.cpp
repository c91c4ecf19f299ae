#include "updater/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace quorvin::updater {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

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

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

std::string random_temp_suffix() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(alphabet[pick(generator)]);
  return suffix;
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir) {
  // A name already taken is retried; any other failure is final.
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto path = dir / (".tmp" + random_temp_suffix());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return make_error(os_error_text(errno));
  }
  return make_error(os_error_text(EEXIST));
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(other.m_fd), m_done(other.m_done) {
  other.m_fd = -1;
  other.m_done = true;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_done) ::unlink(m_path.c_str());
  m_done = true;
}

Result<void> TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(m_fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      discard();
      return make_error(os_error_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return success();
}

Result<void> TempFile::sync() {
  if (::fsync(m_fd) != 0) {
    int error = errno;
    discard();
    return make_error(os_error_text(error));
  }
  return success();
}

Result<void> TempFile::persist(const std::filesystem::path& target) {
  if (m_done) return make_error("failed to persist temporary file: " + os_error_text(EBADF));
  if (::close(m_fd) != 0) {
    int error = errno;
    m_fd = -1;
    discard();
    return make_error("failed to persist temporary file: " + os_error_text(error));
  }
  m_fd = -1;
  if (::rename(m_path.c_str(), target.c_str()) != 0) {
    int error = errno;
    discard();
    return make_error("failed to persist temporary file: " + os_error_text(error));
  }
  m_done = true;
  return success();
}

}  // namespace quorvin::updater
