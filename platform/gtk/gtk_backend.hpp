#pragma once
// The GTK 3 + WebKitGTK 4.1 platform.

#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace quorvin::platform::gtk {

struct Options {
  /// Test builds: let WebKitWebDriver drive the windows.
  bool automation = false;
  /// Keep no website data on disk (tests).
  bool ephemeral = false;
  /// Test builds: a file that receives the time the page's first script ran (bench/startup).
  std::string startup_probe;
  /// Test builds: the service address handed to the page before its first script.
  std::string test_service_url;
  /// Test builds: WebKit's mock microphone and camera replace the real devices.
  bool mock_capture = false;
  /// Test builds: a script run in window "main"'s top frame once each document has loaded; what
  /// it posts to `window.webkit.messageHandlers.quorvinTestReport` is printed on standard output.
  std::string test_page_script;
  /// Test builds: the local addresses peer connections gather candidates on (empty: all).
  std::vector<std::string> peer_addresses;
};

std::unique_ptr<Backend> make_backend(Options options);

}  // namespace quorvin::platform::gtk
