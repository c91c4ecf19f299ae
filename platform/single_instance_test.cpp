// Single-instance hand-over between this process (the first instance) and forked launches.

#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "platform/headless/headless.hpp"

namespace quorvin::platform {
namespace {

namespace fs = std::filesystem;

struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::vector<std::string>, std::string>> hand_overs;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return hand_overs.size() >= count; });
  }
};

std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  for (std::string argument; std::getline(cmdline, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// Runs `body` in a forked child and answers its exit status (-1 when it did not exit).
template <class F>
int in_child(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(3);  // the hand-over should have ended the child with 0 before this
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short names: a socket path has to fit in 108 bytes.
    static int counter = 0;
    auto tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    m_root = fs::temp_directory_path() / ("quorvin-si-" + tag);
    fs::remove_all(m_root);
    fs::create_directories(m_root / "runtime");
    fs::permissions(m_root / "runtime", fs::perms::owner_all);
    fs::create_directories(m_root / "elsewhere");
    setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    m_identifier = "app.quorvin.si-" + tag;
  }
  void TearDown() override {
    fs::remove_all(m_root);
    fs::remove_all(fallback_dir());
  }

  Plugin plugin() {
    return plugin_single_instance(m_identifier, [this](App&, std::vector<std::string> arguments, std::string cwd) {
      std::lock_guard lock(m_received.mutex);
      m_received.hand_overs.emplace_back(std::move(arguments), std::move(cwd));
      m_received.changed.notify_all();
    });
  }

  // A second launch: forwards and exits 0 from inside the plugin's initialisation. With
  // `runtime`, it runs in another session's runtime folder.
  int second_launch(const char* runtime = nullptr, std::string* stderr_text = nullptr) {
    int err[2];
    if (stderr_text && pipe(err) != 0) return -2;
    int status = in_child([&] {
      if (stderr_text) dup2(err[1], 2);
      if (runtime) {
        fs::create_directories(m_root / runtime);
        fs::permissions(m_root / runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (m_root / runtime).c_str(), 1);
      }
      fs::current_path(m_root / "elsewhere");
      headless::HeadlessApp app({}, {}, {});
      (void)plugin().init(app);
    });
    if (stderr_text) {
      close(err[1]);
      char buffer[4096];
      for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) stderr_text->append(buffer, std::size_t(n));
      close(err[0]);
    }
    return status;
  }

  fs::path socket_path() const { return m_root / "runtime" / m_identifier / "instance.sock"; }
  fs::path fallback_dir() const { return fs::path("/tmp") / (m_identifier + "-" + std::to_string(getuid())); }

  fs::path m_root;
  std::string m_identifier;
  Received m_received;
  headless::HeadlessApp m_app{{}, {}, {}};
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsCommandLineAndDirectoryAndExits) {
  auto first = plugin().init(m_app);
  ASSERT_TRUE(first) << first.message();
  auto dir = m_root / "runtime" / m_identifier;
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_socket(socket_path()));

  EXPECT_EQ(second_launch(), 0);
  EXPECT_EQ(second_launch(), 0);
  ASSERT_TRUE(m_received.wait_for(2));
  for (const auto& [arguments, cwd] : m_received.hand_overs) {
    EXPECT_EQ(arguments, own_arguments());
    EXPECT_EQ(fs::path(cwd), fs::canonical(m_root / "elsewhere"));
  }
}

TEST_F(SingleInstanceTest, AKilledFirstInstanceLeavesNoObstacle) {
  // A first instance that dies by SIGKILL leaves its socket file behind.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t first = fork();
  if (first == 0) {
    headless::HeadlessApp app({}, {}, {});
    if (!plugin().init(app)) _exit(4);
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  ASSERT_TRUE(fs::exists(socket_path()));

  // The lock, not the file, decides: this process becomes the first instance.
  ASSERT_TRUE(plugin().init(m_app));
  EXPECT_EQ(second_launch(), 0);
  ASSERT_TRUE(m_received.wait_for(1));
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsIgnoredAndServingGoesOn) {
  ASSERT_TRUE(plugin().init(m_app));
  auto send_raw = [&](const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    shutdown(fd, SHUT_WR);
    char answer = 0;
    auto n = recv(fd, &answer, 1, 0);  // closed without an ack
    close(fd);
    return n;
  };
  const std::string cases[] = {
      std::string("\x7f\xff\xff\xff", 4),                          // a length far over the limit
      std::string("\x00\x00\x00\x05", 4) + "{oops",                // not JSON
      std::string("\x00\x00\x00\x02", 4) + "[]",                   // not the expected object
      std::string("\x00\x00\x00\x40", 4) + "{\"arguments\":[1]}",  // shorter than announced
  };
  for (const auto& bytes : cases) EXPECT_EQ(send_raw(bytes), 0);
  EXPECT_EQ(second_launch(), 0);
  ASSERT_TRUE(m_received.wait_for(1));
  EXPECT_EQ(m_received.hand_overs.size(), 1u);
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesMakeExactlyOneFirstInstance) {
  constexpr int launches = 12;
  constexpr int first_exit = 42;
  int gate[2];
  int release[2];
  ASSERT_EQ(pipe(gate), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < launches; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      close(release[1]);
      char byte;
      (void)!read(gate[0], &byte, 1);  // all start together once the gate closes
      headless::HeadlessApp app({}, {}, {});
      if (!plugin().init(app)) _exit(4);
      // Only the first instance gets here: it waits for everybody else's hand-over.
      bool all = m_received.wait_for(launches - 1);
      bool exact = m_received.hand_overs.size() == launches - 1;
      // The last ack is written after the callback that counted it: the first instance stays
      // until every other launch has exited (the release pipe closes), as a running one would.
      pollfd released{release[0], POLLIN, 0};
      (void)!poll(&released, 1, 30'000);
      _exit(all && exact ? first_exit : 5);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  close(release[0]);
  std::map<int, int> exits;
  for (int collected = 0; collected < launches; ++collected) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    ASSERT_NE(std::find(children.begin(), children.end(), pid), children.end());
    ++exits[WIFEXITED(status) ? WEXITSTATUS(status) : -1];
    if (collected + 1 == launches - 1) close(release[1]);
  }
  std::string seen;
  for (const auto& [code, count] : exits) seen += " exit " + std::to_string(code) + " x" + std::to_string(count);
  EXPECT_EQ(exits[first_exit], 1) << seen;
  EXPECT_EQ(exits[0], launches - 1) << seen;
}

TEST_F(SingleInstanceTest, ALaunchOfAnotherSessionOnTheSameDataWakesTheFirstAndExits) {
  ASSERT_TRUE(plugin().init(m_app));
  EXPECT_TRUE(fs::exists(m_root / "data" / m_identifier / "instance.lock"));
  std::string stderr_text;
  EXPECT_EQ(second_launch("other-session", &stderr_text), 0);
  EXPECT_NE(stderr_text.find("数据目录已由另一个会话中运行的实例使用：" + (m_root / "data" / m_identifier).string()),
            std::string::npos)
      << stderr_text;
  ASSERT_TRUE(m_received.wait_for(1));  // woken through the socket recorded in the data lock

  // The holder's own session still hands over as before.
  EXPECT_EQ(second_launch(), 0);
  ASSERT_TRUE(m_received.wait_for(2));
}

TEST_F(SingleInstanceTest, APeerTricklingBytesCannotStallWakeUps) {
  ASSERT_TRUE(plugin().init(m_app));
  // Announces 64 bytes and sends one every 400 ms: each read is quick, the whole never ends.
  std::atomic<bool> stop{false};
  std::promise<bool> reading;
  auto server_reading = reading.get_future();
  std::thread trickler([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected) (void)!send(fd, "\x00\x00\x00\x40", 4, MSG_NOSIGNAL);
    // The server has accepted this peer and read its header once nothing it sent is unread.
    int unread = 1;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         connected && unread > 0 && std::chrono::steady_clock::now() < end;) {
      if (ioctl(fd, SIOCOUTQ, &unread) != 0) break;
      if (unread > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reading.set_value(connected && unread == 0);
    if (connected) {
      for (int i = 0; i < 25 && !stop; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (send(fd, "{", 1, MSG_NOSIGNAL) != 1) break;
      }
    }
    close(fd);
  });
  if (!server_reading.get()) {
    stop = true;
    trickler.join();
    FAIL() << "the server never read the trickling peer's header";
  }
  EXPECT_EQ(second_launch(), 0);  // gives up after 5 s when the server is stalled
  stop = true;
  trickler.join();
  ASSERT_TRUE(m_received.wait_for(1));
}

TEST(SingleInstanceMessage, ReaderTakesOnlyTheExactShape) {
  auto good = read_single_instance_message(R"({"arguments":["quorvin","--x"],"working_directory":"/home"})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->arguments, (std::vector<std::string>{"quorvin", "--x"}));
  EXPECT_EQ(good->working_directory, "/home");
  for (const char* bad : {"", "{", "[]", R"({"arguments":[1],"working_directory":""})",
                          R"({"arguments":[],"working_directory":3})", R"({"working_directory":""})"})
    EXPECT_FALSE(read_single_instance_message(bad)) << bad;
}

TEST_F(SingleInstanceTest, FallbackDirectoryUnderTmpMustBeOurOwnAndNoSymlink) {
  unsetenv("XDG_RUNTIME_DIR");
  auto dir = fallback_dir();
  fs::remove_all(dir);
  fs::create_symlink(m_root / "elsewhere", dir);
  auto refused = plugin().init(m_app);
  EXPECT_FALSE(refused);
  fs::remove(dir);

  // A directory of ours with loose permissions is tightened and used.
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::all);
  ASSERT_TRUE(plugin().init(m_app));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_socket(dir / "instance.sock"));
}

}  // namespace
}  // namespace quorvin::platform
