#pragma once
// GUI tests: a private X server and session bus for the test process, so a test never
// depends on (or disturbs) the display and bus it was started from.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace quorvin::platform::gtk::testing {

class GuiSession {
 public:
  /// Starts Xvfb with one screen of `width` x `height` and a dbus-daemon with no service
  /// directories (nothing starts by itself), and points DISPLAY, DBUS_SESSION_BUS_ADDRESS,
  /// GDK_BACKEND=x11 and NO_AT_BRIDGE=1 of this process at them.
  static Result<std::unique_ptr<GuiSession>> start(int width = 1920, int height = 1080);
  ~GuiSession();

  const std::string& display() const { return m_display; }
  const std::string& bus_address() const { return m_bus_address; }

 private:
  GuiSession() = default;
  pid_t m_xvfb = -1;
  pid_t m_bus = -1;
  std::filesystem::path m_dir;
  std::string m_display;
  std::string m_bus_address;
};

/// Iterates the default main context until `done` answers true or `timeout` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// Makes one round trip to the bus over the process's shared session-bus connection, so that
/// every signal the bus sent before (a name's new owner, say) has arrived, then dispatches
/// what that queued on the default main context.
void settle_session_bus();

}  // namespace quorvin::platform::gtk::testing
