/*
 * Gives a GUI test process its own X server and session bus, and the main-loop helpers to wait on
 * what happens there. GuiSession::start launches Xvfb, then dbus-daemon, each through
 * start_reporting, which forks the child and blocks until it writes one line to a pipe: the
 * display number or the bus address. Only when both have reported is the environment changed, so
 * start must run before the process opens a display or its shared session bus connection. The
 * destructor stops both children and removes the temporary directory.
 */
#include "platform/gtk/testing/gui_session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/glib_handles.hpp"

namespace quorvin::platform::gtk::testing {
namespace {

// Applies to each child separately, so a start can wait up to 30 seconds in all.
constexpr auto start_timeout = std::chrono::seconds(15);

constexpr const char* bus_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Starts `argv` with `report_fd` left open for it; it dies with the test process.
pid_t spawn(const std::vector<std::string>& argv, int report_fd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The kernel sends this signal when the thread that forked ends, so the thread calling start
  // must outlive the session.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  // Both pipe ends are close-on-exec; clearing the flag here, in the child alone, lets just the
  // write end survive execvp.
  fcntl(report_fd, F_SETFD, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails; the exit closes the write end, which read_line sees as a child
  // that ended early.
  _exit(127);
}

// Reads one line that a child writes when it is ready.
Result<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.empty() || line.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return make_error("timed out waiting for a child to start");
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out or failed goes back to the deadline check, which ends the loop.
    if (ready <= 0) continue;
    char buffer[256];
    auto n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return make_error("a child ended before it was ready");
    line.append(buffer, std::size_t(n));
  }
  line.pop_back();
  return line;
}

// Runs `argv`, where "{fd}" in an argument stands for the descriptor the child reports on.
Result<std::string> start_reporting(std::vector<std::string> argv, pid_t& pid) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  for (auto& arg : argv)
    if (auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(fds[1]));
  // The pid is stored before the wait, so the caller can still stop a child that never reports.
  pid = spawn(argv, fds[1]);
  // While the parent held this end open, a dead child would never give end of file, only the
  // timeout.
  close(fds[1]);
  auto line = read_line(fds[0], start_timeout);
  close(fds[0]);
  return line;
}

// Allows 100 checks 20 ms apart, about 2 seconds, before SIGKILL. Setting the pid to -1 makes a
// second call do nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

Result<std::unique_ptr<GuiSession>> GuiSession::start(int width, int height) {
  // Created first so that every early return below runs the destructor, which cleans up whatever
  // had started.
  std::unique_ptr<GuiSession> session(new GuiSession());
  std::string dir_template = (std::filesystem::temp_directory_path() / "quorvin-gui-XXXXXX").string();
  if (!mkdtemp(dir_template.data())) return make_error(std::strerror(errno));
  session->m_dir = dir_template;

  auto screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb picks a free display number itself; a reported "99" becomes ":99".
  auto display = start_reporting({"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                 session->m_xvfb);
  if (!display) return make_error("Xvfb: " + display.message());
  session->m_display = ":" + *display;

  auto config = session->m_dir / "bus.conf";
  // The temporary stream is flushed and closed at the end of this statement, before the daemon
  // reads the file.
  std::ofstream(config) << bus_config;
  auto address = start_reporting(
      {"dbus-daemon", "--nofork", "--config-file=" + config.string(), "--print-address={fd}"}, session->m_bus);
  if (!address) return make_error("dbus-daemon: " + address.message());
  session->m_bus_address = *address;

  setenv("DISPLAY", session->m_display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", session->m_bus_address.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("WAYLAND_DISPLAY");
  return session;
}

GuiSession::~GuiSession() {
  stop(m_bus);
  stop(m_xvfb);
  std::error_code ignored;
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source bounds each blocking iteration, so the deadline is checked.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before any iteration, so a condition that already holds succeeds even with a zero
  // timeout.
  bool finished = done();
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    finished = done();
  }
  g_source_remove(tick);
  return finished;
}

void settle_session_bus() {
  if (auto bus = glib::ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
    // The bus answers in order: its reply comes after every signal it sent us before.
    glib::GVariantPtr id(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace quorvin::platform::gtk::testing
