// Single instance through a per-user lock and a UNIX socket. The lock decides who is first (a
// socket file left by a killed instance means nothing); the socket carries one hand-over:
//   4 bytes big-endian length, then {"arguments": [...], "working_directory": "..."} as JSON,
// answered by one ack byte once the first instance has taken it.
//
// The runtime folder differs between sessions of one user (a second login, sudo -u, a
// container), so the first instance also locks a file in the data folder it works on and
// writes its socket's path into it: a launch from another session finds the data taken, wakes
// the holder through that path where it can reach it, and exits.

#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::platform {
namespace {

constexpr std::size_t max_message = 1 << 20;
constexpr int io_timeout_ms = 3000;
// A peer has this long in all to deliver its hand-over, however it trickles its bytes.
constexpr auto peer_deadline = std::chrono::milliseconds(3000);
constexpr auto hand_over_deadline = std::chrono::seconds(5);
constexpr std::uint8_t ack = 0x06;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A directory only we can enter: created 0700, and refused when it is a symlink or another
// user's (a shared /tmp lets anyone create the name first).
Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(system_error(dir.string()));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return make_error(system_error(dir.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    return make_error("单实例目录不安全（不是本用户的目录）：" + dir.string());
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return make_error(system_error(dir.string()));
  return success();
}

Result<std::filesystem::path> instance_dir(const std::string& identifier) {
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
    return make_error("单实例标识无效：" + identifier);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::getuid()) {
    auto dir = std::filesystem::path(runtime) / identifier;
    if (ensure_private_dir(dir)) return dir;
  }
  auto dir = std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::getuid()));
  if (auto made = ensure_private_dir(dir); !made) return made.error();
  return dir;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return make_error("单实例套接字路径过长：" + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool wait_ready(int fd, short events, int timeout_ms) {
  pollfd wait{fd, events, 0};
  for (;;) {
    int ready = ::poll(&wait, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (wait.revents & events);
  }
}

bool write_all(int fd, const void* data, std::size_t size) {
  auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    if (!wait_ready(fd, POLLOUT, io_timeout_ms)) return false;
    auto n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= std::size_t(n);
  }
  return true;
}

using Clock = std::chrono::steady_clock;

bool read_all(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !wait_ready(fd, POLLIN, int(left))) return false;
    auto n = ::recv(fd, bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= std::size_t(n);
  }
  return true;
}

}  // namespace

std::optional<SingleInstanceMessage> read_single_instance_message(std::string_view text) {
  auto json = Json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("arguments") || !json["arguments"].is_array() ||
      !json.contains("working_directory") || !json["working_directory"].is_string())
    return std::nullopt;
  SingleInstanceMessage message;
  for (const auto& argument : json["arguments"]) {
    if (!argument.is_string()) return std::nullopt;
    message.arguments.push_back(argument.get<std::string>());
  }
  message.working_directory = json["working_directory"].get<std::string>();
  return message;
}

namespace {

std::optional<SingleInstanceMessage> read_hand_over(int fd) {
  const auto deadline = Clock::now() + peer_deadline;
  std::uint8_t header[4];
  if (!read_all(fd, header, sizeof header, deadline)) return std::nullopt;
  std::size_t size = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) |
                     std::size_t(header[3]);
  if (size > max_message) return std::nullopt;
  std::string text(size, '\0');
  if (!read_all(fd, text.data(), size, deadline)) return std::nullopt;
  return read_single_instance_message(text);
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

void serve(int listener, App* app, SecondInstanceCallback callback) {
  for (;;) {
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EBADF || errno == EINVAL) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // out of descriptors: try again later
      continue;
    }
    UniqueFd peer(accepted);
    if (!same_user(peer.get())) continue;
    auto hand_over = read_hand_over(peer.get());
    if (!hand_over) continue;
    if (callback) {
      try {
        callback(*app, std::move(hand_over->arguments), std::move(hand_over->working_directory));
      } catch (const std::exception& error) {
        eprint(std::string("second-instance handler failed: ") + error.what());
      } catch (...) {
        eprint("second-instance handler failed");
      }
    }
    (void)write_all(peer.get(), &ack, 1);
  }
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(cmdline, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

// Sends this launch's command line and directory; true once the first instance acknowledged.
Result<void> send_hand_over(const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return make_error(system_error("socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return make_error(system_error("connect"));
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  auto text = Json{{"arguments", own_arguments()}, {"working_directory", error ? std::string() : cwd.string()}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > max_message) text = Json{{"arguments", Json::array()}, {"working_directory", ""}}.dump();
  std::uint8_t header[4] = {std::uint8_t(text.size() >> 24), std::uint8_t(text.size() >> 16),
                            std::uint8_t(text.size() >> 8), std::uint8_t(text.size())};
  std::uint8_t answer = 0;
  if (!write_all(fd.get(), header, sizeof header) || !write_all(fd.get(), text.data(), text.size()) ||
      !read_all(fd.get(), &answer, 1, Clock::now() + std::chrono::milliseconds(io_timeout_ms)) || answer != ack)
    return make_error("正在运行的实例没有确认");
  return success();
}

[[noreturn]] void exit_now() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(0);
}

Result<int> try_lock(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return make_error(system_error(path.string()));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd.release();
  if (errno != EWOULDBLOCK) return make_error(system_error(path.string()));
  return -1;
}

Result<void> become_first(int lock_fd, const std::filesystem::path& socket_path, const sockaddr_un& address, App& app,
                          SecondInstanceCallback callback) {
  (void)lock_fd;  // held open, and so locked, for the life of the process
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return make_error(system_error("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return make_error(system_error("bind " + socket_path.string()));
  if (::listen(listener.get(), 32) != 0) return make_error(system_error("listen"));
  std::thread(serve, listener.release(), &app, std::move(callback)).detach();
  return success();
}

// Records the socket path of the holder in its data-folder lock file.
void write_holder_address(int lock_fd, const std::filesystem::path& socket_path) {
  const auto& text = socket_path.native();
  if (::ftruncate(lock_fd, 0) == 0) (void)!::pwrite(lock_fd, text.data(), text.size(), 0);
}

// Wakes the instance holding the data folder through the socket path it recorded; the holder
// may be a moment from writing it, so a few tries are made.
void wake_data_holder(const std::filesystem::path& lock_path) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  do {
    UniqueFd file(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    char text[sizeof(sockaddr_un::sun_path)] = {};
    auto got = file ? ::read(file.get(), text, sizeof text - 1) : -1;
    if (got > 1 && text[0] == '/') {
      auto address = socket_address(std::string(text, std::size_t(got)));
      if (address && send_hand_over(*address)) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
}

// Locks the data folder after the runtime lock made this launch first in its session. Answers
// the held descriptor, or -1 when an instance of another session holds the folder.
Result<int> lock_data_folder(const std::string& identifier) {
  auto data = user_data_dir(identifier);
  if (!data) return data.error();
  if (auto made = create_private_dir_all(*data); !made) return made.error();
  auto lock_path = *data / "instance.lock";
  auto lock = try_lock(lock_path);
  if (!lock) {
    // A read-only data folder still starts (the interface says what cannot be saved): the lock
    // file, or the folder itself where there is none, is locked through a read-only descriptor.
    struct statvfs volume {};
    if (::statvfs(data->c_str(), &volume) != 0 || !(volume.f_flag & ST_RDONLY)) return lock;
    UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) fd = UniqueFd(::open(data->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return lock;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd.release();
    if (errno != EWOULDBLOCK) return lock;
    lock = -1;
  }
  if (*lock >= 0) return lock;
  wake_data_holder(lock_path);
  eprint("数据目录已由另一个会话中运行的实例使用：" + data->string());
  return -1;
}

Result<void> single_instance_init(const std::string& identifier, App& app, const SecondInstanceCallback& callback) {
  auto dir = instance_dir(identifier);
  if (!dir) return dir.error();
  auto lock_path = *dir / "instance.lock";
  auto socket_path = *dir / "instance.sock";
  auto address = socket_address(socket_path);
  if (!address) return address.error();

  auto deadline = std::chrono::steady_clock::now() + hand_over_deadline;
  for (;;) {
    auto lock = try_lock(lock_path);
    if (!lock) return lock.error();
    if (*lock >= 0) {
      auto data_lock = lock_data_folder(identifier);
      if (!data_lock) return data_lock.error();
      if (*data_lock < 0) exit_now();
      write_holder_address(*data_lock, socket_path);  // held, like the runtime lock, for life
      return become_first(*lock, socket_path, *address, app, callback);
    }
    // Another launch holds the lock; it may not be listening yet.
    auto sent = send_hand_over(*address);
    if (sent) exit_now();
    if (std::chrono::steady_clock::now() >= deadline)
      return make_error("无法把启动参数交给正在运行的实例：" + sent.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Plugin plugin_single_instance(std::string identifier, SecondInstanceCallback callback) {
  return Plugin{"single-instance", [identifier = std::move(identifier), callback = std::move(callback)](App& app) {
                  return single_instance_init(identifier, app, callback);
                }};
}

}  // namespace quorvin::platform
