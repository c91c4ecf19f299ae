#pragma once
// The one owner of a POSIX file descriptor: closes it when dropped, moves but never copies.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvin::platform {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  bool valid() const noexcept { return m_fd >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  /// Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(m_fd, -1); }
  /// Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1) noexcept {
    int old = std::exchange(m_fd, fd);
    if (old >= 0) ::close(old);
  }
  /// Closes now and answers the errno of close(2), 0 on success: close can report a deferred
  /// write error that a file written in full still needs to see.
  int close() noexcept {
    int old = release();
    return old >= 0 && ::close(old) != 0 ? errno : 0;
  }

 private:
  int m_fd;
};

}  // namespace quorvin::platform
