// The overlay-scrollbar benchmark program (never installed): the real GTK platform and WebKit; its page
// (page/bench.ts) measures the scrollbar controller's work per animation frame and
// reports the figures through `bench_report`, printed to stdout.

#include <cstdio>

#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using shell::arg::Value;
using shell::commands::app;
using shell::commands::null;
using shell::commands::sync;

constexpr auto bench_report = shell::declare<sync, null>("bench_report", app, Value<std::string>{"text"});

std::vector<shell::CommandEntry> bench_commands() {
  return {
      shell::bind(bench_report,
                  [](platform::App& app, std::string text) -> Result<void> {
                    std::printf("%s\n", text.c_str());
                    std::fflush(stdout);
                    app.app_exit(0);
                    return success();
                  }),
  };
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = bench_commands();
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(120);
  return run_host(std::move(options));
}
