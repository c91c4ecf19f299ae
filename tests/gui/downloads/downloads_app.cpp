// The downloads GUI test program (never installed): window "main" runs page/suite.ts in WebKit
// with the program's own download and cached-file commands on the real GTK platform. The page's
// query (the stand-in, the account, the files) comes in QUORVIN_DOWNLOADS_TEST_QUERY; the page
// reports through the hosts' `suite_report`.

#include <cstdlib>

#include "tests/gui/bridge/bridge_host.hpp"

int main() {
  using namespace quorvin::testing;
  const char* query = std::getenv("QUORVIN_DOWNLOADS_TEST_QUERY");
  HostOptions options;
  options.commands = {suite_report_command()};
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.windows = {test_window("main", std::string("index.html?") + (query ? query : ""))};
  options.time_limit = std::chrono::seconds(240);
  return run_host(std::move(options));
}
