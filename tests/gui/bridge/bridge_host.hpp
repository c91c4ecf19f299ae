#pragma once
// A test-only host: the real GTK platform, the real page transport and dispatcher, serving
// the asset set linked into the program (a quorvin_asset_table of a test page), with test
// commands bound beside the program's own. Used by the GUI tests and benchmarks that run a page
// in WebKit.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "shell/command_binding.hpp"

namespace quorvin::testing {

struct HostOptions {
  /// Commands added to the program's table (names must not clash with the program's).
  std::vector<shell::CommandEntry> commands;
  /// The windows each added command is granted to; the program's commands keep their grants.
  std::map<std::string, std::vector<std::string>, std::less<>> grants;
  /// The windows built at set-up, in order.
  std::vector<platform::WindowConfig> windows;
  /// Managed states (and plugins) registered before the loop starts.
  std::function<void(platform::AppBuilder&)> manage;
  /// Runs at set-up before the windows are built (the program's own set-up steps); an error ends start-up.
  std::function<Result<void>(platform::App&)> setup;
  /// The program ends with exit code 3 when nobody called app_exit by then.
  std::chrono::seconds time_limit{90};
};

/// Builds and runs the application; answers its exit code.
int run_host(HostOptions options);

/// `bench_report {text}`: prints the text on a line of its own and ends the program with 0.
shell::CommandEntry text_report_command();

/// `suite_report {passed, failures}` (tests/gui/page-suite.ts): prints each failure as "FAIL …",
/// then "N passed, M failed", and ends the program, with 0 only when some passed and none failed.
shell::CommandEntry suite_report_command();

/// A window of the test page: `url` relative to the app origin.
platform::WindowConfig test_window(std::string label, std::string url, double width = 640, double height = 480);

}  // namespace quorvin::testing
