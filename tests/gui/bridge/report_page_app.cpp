// A test-only program (never installed) for a page that needs no commands of its own: window
// "main" runs the page linked into it, which reports through `bench_report` (a benchmark's
// figures) or `suite_report` (a suite's outcome); both are printed to stdout and end the program.

#include "tests/gui/bridge/bridge_host.hpp"

int main() {
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = {text_report_command(), suite_report_command()};
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(240);
  return run_host(std::move(options));
}
