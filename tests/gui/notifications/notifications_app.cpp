// The notification controller's GUI test program (never installed): the program's own
// notification set-up and commands on the real GTK platform, and a page (page/) that mounts the
// controller over the real bridge. The page asks the runner (run.mjs) to read or click the
// toasts of the stand-in notification server: `runner_ask` prints "ASK <text>" and answers the
// next line of standard input.

#include <cstdio>
#include <iostream>
#include <mutex>

#include "platform/toasts.hpp"
#include "shell/command_list.hpp"
#include "shell/notifications.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using shell::arg::Value;
using shell::commands::app;
using shell::commands::async;
using shell::commands::json;

constexpr auto runner_ask = shell::declare<async, json>("runner_ask", app, Value<std::string>{"text"});

std::mutex runner_mutex;  // one question at a time

shell::CommandEntry runner_ask_command() {
  return shell::bind(runner_ask, [](platform::App&, std::string text) -> Result<std::string> {
    std::lock_guard lock(runner_mutex);
    std::printf("ASK %s\n", text.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return make_error("the runner went away");
    return answer;
  });
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin;
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = {runner_ask_command(), suite_report_command()};
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.manage = [](platform::AppBuilder& builder) { builder.add_plugin(platform::plugin_notification()); };
  options.setup = [](platform::App& app) { return shell::setup_notifications(app); };
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(60);
  return run_host(std::move(options));
}
