#pragma once
// Sealed memory files, shared by the UI process and its web-process extension: bodies and byte
// replies too large for a message's byte array travel as one of these in its fd list.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvin::sealed {

/// A file holding the `size` bytes at `data`, sealed against any change; -1 when it cannot be made.
inline int make_file(const void* data, std::size_t size) {
  int fd = memfd_create("quorvin-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t at = 0;
  while (at < size) {
    auto written = write(fd, static_cast<const std::uint8_t*>(data) + at, size - at);
    if (written <= 0) {
      close(fd);
      return -1;
    }
    at += std::size_t(written);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/// The size of a regular file; nothing for anything else.
inline std::optional<std::size_t> file_size(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  return std::size_t(info.st_size);
}

/// Reads exactly `size` bytes from the start of `fd` into `out`.
inline bool read_exact(int fd, void* out, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    auto got = pread(fd, static_cast<std::uint8_t*>(out) + at, size - at, off_t(at));
    if (got <= 0) return false;
    at += std::size_t(got);
  }
  return true;
}

}  // namespace quorvin::sealed
