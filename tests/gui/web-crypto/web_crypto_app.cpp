// The web-crypto GUI test program (never installed): window "main" runs page/suite.ts in WebKit,
// which reports through `crypto_report`, printed as "N passed, M failed"; the exit code is 0
// only when all passed.

#include <cstdio>

#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using shell::arg::Value;
using shell::commands::app;
using shell::commands::null;
using shell::commands::sync;

constexpr auto crypto_report = shell::declare<sync, null>(
    "crypto_report", app, Value<std::uint64_t>{"passed"}, Value<std::vector<std::string>>{"failures"});

std::vector<shell::CommandEntry> test_commands() {
  return {
      shell::bind(crypto_report,
                  [](platform::App& app, std::uint64_t passed, std::vector<std::string> failures) -> Result<void> {
                    for (const auto& failure : failures) std::printf("FAIL %s\n", failure.c_str());
                    std::printf("%llu passed, %zu failed\n", static_cast<unsigned long long>(passed), failures.size());
                    std::fflush(stdout);
                    app.app_exit(failures.empty() && passed > 0 ? 0 : 1);
                    return success();
                  }),
  };
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = test_commands();
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.windows = {test_window("main", "index.html")};
  return run_host(std::move(options));
}
