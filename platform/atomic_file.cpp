/*
 * Replaces a file by writing a temporary beside it and renaming that over the target. The
 * temporary owns both a descriptor and a name on disk, and one flag says whether the name still
 * has to be deleted. Creation, writing, an optional sync and commit must run in that order,
 * because commit closes the descriptor and later writes then fail with EBADF. Leaving early at any
 * step lets the destructor remove the temporary.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace quorvin::platform {
namespace {

Error os_error(int error) { return make_error(os_error_text(error)); }

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string random_alphanumeric(int count) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded once, so concurrent callers need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are inclusive: 62 characters give indexes 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (int i = 0; i < count; ++i) text.push_back(alphabet[pick(generator)]);
  return text;
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir) {
  // Only a name collision is worth another draw; any other error, such as a missing directory,
  // would repeat and is returned at once. After 64 collisions the caller gets EEXIST.
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto path = dir / (".tmp" + random_alphanumeric(6));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::move(other.m_fd)), m_done(other.m_done) {
  // The source gives up the name, otherwise its destructor would delete the file now owned here.
  other.m_done = true;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The temporary held so far is deleted first, since its path is about to be overwritten.
    discard();
    m_path = std::move(other.m_path);
    m_fd = std::move(other.m_fd);
    m_done = other.m_done;
    other.m_done = true;
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  m_fd.reset();
  // After a commit or a move the flag is set, so a repeated call unlinks nothing.
  if (!m_done) ::unlink(m_path.c_str());
  m_done = true;
}

Result<void> TempFile::write_all(std::span<const std::uint8_t> bytes) {
  if (!m_fd) return os_error(EBADF);
  // A write may take only part of the bytes: if 4096 of 10000 are written, the next turn starts at
  // the remaining 5904. An interrupted call is repeated with the same span.
  while (!bytes.empty()) {
    ssize_t wrote = ::write(m_fd.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return success();
}

Result<void> TempFile::write_all(std::string_view bytes) {
  return write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> TempFile::sync() {
  if (!m_fd) return os_error(EBADF);
  if (::fsync(m_fd.get()) != 0) return os_error(errno);
  return success();
}

void TempFile::start_write_back(std::uint64_t offset, std::uint64_t length) {
  // Only a hint to the kernel: its result is ignored, and sync is still what reports whether the
  // data reached the disk.
  if (m_fd)
    ::sync_file_range(m_fd.get(), static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Result<void> TempFile::commit(const std::filesystem::path& target) {
  if (m_done || !m_fd) return os_error(EBADF);
  // A late write error may only show at close; it must not be renamed into place.
  if (int error = m_fd.close(); error != 0) {
    discard();
    return os_error(error);
  }
  if (::rename(m_path.c_str(), target.c_str()) != 0) {
    // The error is saved first because the unlink in discard may overwrite errno.
    int error = errno;
    discard();
    return os_error(error);
  }
  m_done = true;
  return success();
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                     bool flush) {
  std::filesystem::path dir = target.parent_path();
  // A bare name such as "notes.txt" has no parent path, so the temporary goes into the current
  // directory. Staying in the target's directory keeps the rename within one file system.
  if (dir.empty()) dir = ".";
  auto temp = TempFile::create_in(dir);
  if (!temp) return temp.error();
  if (auto wrote = temp->write_all(bytes); !wrote) return wrote.error();
  // The sync comes before the rename, so that the target's name does not point at contents still
  // waiting to be written.
  if (flush)
    if (auto synced = temp->sync(); !synced) return synced.error();
  return temp->commit(target);
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, bool flush) {
  return replace_file_atomically(
      target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), flush);
}

}  // namespace quorvin::platform
