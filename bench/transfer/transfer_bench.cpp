// The transfer benchmark, WebKit half (never installed): the real GTK platform, transport and the
// program's download commands. Its page (page/bench.ts) downloads 1 GiB from the stand-in named
// in QUORVIN_TRANSFER_BENCH_QUERY (the page's query) and measures each stage alone. `bench_mark`
// prints "mark <name>" at once, so the runner can sample the web process's memory between marks;
// figures are printed through the hosts' `bench_report`.

#include <cstdio>
#include <cstdlib>

#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using shell::commands::null;
using shell::commands::sync;

constexpr auto bench_mark = shell::declare<sync, null>("bench_mark", shell::arg::Value<std::string>{"name"});

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  const char* query = std::getenv("QUORVIN_TRANSFER_BENCH_QUERY");
  HostOptions options;
  options.commands = {
      quorvin::shell::bind(bench_mark,
                           [](std::string name) -> quorvin::Result<void> {
                             std::printf("mark %s\n", name.c_str());
                             std::fflush(stdout);
                             return quorvin::success();
                           }),
      text_report_command(),
  };
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.windows = {test_window("main", std::string("index.html?") + (query ? query : ""))};
  options.time_limit = std::chrono::seconds(1200);
  return run_host(std::move(options));
}
