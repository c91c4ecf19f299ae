/*
 * Runs a page in a GTK-backed app and turns what the page reports into the process exit code.
 * run_host merges the added commands with the program's table, wraps the program's gate so that
 * test grants are consulted first, and leaves window creation to the set-up callback. Once the app
 * is built, a watchdog thread runs beside its loop, so the run ends either through a report
 * command's app_exit or through the time limit.
 */
#include "tests/gui/bridge/bridge_host.hpp"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "context/app_context.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "shell/command_list.hpp"
#include "shell/dispatcher.hpp"

namespace quorvin::testing {
namespace {

// The program's permissions, plus the grants of the test commands.
class TestGate final : public platform::CommandGate {
 public:
  TestGate(std::shared_ptr<const platform::CommandGate> program,
           std::map<std::string, std::vector<std::string>, std::less<>> grants)
      : m_program(std::move(program)), m_grants(std::move(grants)) {}

  // A command listed in the grants is decided by its labels alone. With "suite_report" granted to
  // {"main"}, a call from "main" passes and one from "other" is refused without asking the
  // program's gate. Commands not listed go to that gate, and a null gate refuses them.
  bool allows(std::string_view command, std::string_view window_label) const override {
    if (auto it = m_grants.find(command); it != m_grants.end()) {
      for (const auto& label : it->second)
        if (label == window_label) return true;
      return false;
    }
    return m_program && m_program->allows(command, window_label);
  }

 private:
  std::shared_ptr<const platform::CommandGate> m_program;
  std::map<std::string, std::vector<std::string>, std::less<>> m_grants;
};

std::shared_ptr<shell::CommandTable> host_table(std::vector<shell::CommandEntry> added) {
  std::vector<shell::CommandEntry> entries;
  for (const auto& entry : shell::program_commands().entries()) entries.push_back(*entry);
  for (auto& entry : added) {
    // Checked before the move below, while entry.name still holds its text.
    if (shell::program_commands().find(entry.name)) {
      platform::eprint("test command clashes with a program command: " + entry.name);
      std::exit(101);
    }
    entries.push_back(std::move(entry));
  }
  return std::make_shared<shell::CommandTable>(std::move(entries));
}

// Ends the program when the page never reports.
class Watchdog {
 public:
  Watchdog(platform::App& app, std::chrono::seconds limit)
      : m_thread([this, &app, limit] {
          // Waiting with a predicate ignores spurious wake-ups and returns at once if the
          // destructor has already set the flag.
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_stopped; })) {
            platform::eprint("the page did not finish in time");
            app.app_exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      // Setting the flag under the mutex keeps the notification from falling between the thread's
      // predicate check and its sleep, which would make join wait out the whole limit.
      std::lock_guard lock(m_mutex);
      m_stopped = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_stopped = false;
  // Declared last so that the mutex, condition variable and flag are initialised before the thread
  // starts using them.
  std::thread m_thread;
};

}  // namespace

shell::CommandEntry text_report_command() {
  static constexpr auto command =
      shell::declare<shell::commands::sync, shell::commands::null>("bench_report", shell::commands::app,
                                                                   shell::arg::Value<std::string>{"text"});
  return shell::bind(command, [](platform::App& app, std::string text) -> Result<void> {
    std::printf("%s\n", text.c_str());
    // Flushed before the exit request, since stdout is block-buffered when a runner reads it
    // through a pipe.
    std::fflush(stdout);
    app.app_exit(0);
    return success();
  });
}

shell::CommandEntry suite_report_command() {
  static constexpr auto command = shell::declare<shell::commands::sync, shell::commands::null>(
      "suite_report", shell::commands::app, shell::arg::Value<std::uint64_t>{"passed"},
      shell::arg::Value<std::vector<std::string>>{"failures"});
  return shell::bind(command, [](platform::App& app, std::uint64_t passed, std::vector<std::string> failures) -> Result<void> {
    for (const auto& failure : failures) std::printf("FAIL %s\n", failure.c_str());
    std::printf("%llu passed, %zu failed\n", static_cast<unsigned long long>(passed), failures.size());
    std::fflush(stdout);
    // 12 passed with no failures gives 0; 12 passed with one failure gives 1. An empty run, 0 and
    // 0, also gives 1, so a suite that ran no tests can't look successful.
    app.app_exit(failures.empty() && passed > 0 ? 0 : 1);
    return success();
  });
}

platform::WindowConfig test_window(std::string label, std::string url, double width, double height) {
  platform::WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  // Reads config.label because the label parameter has been moved from; "main" becomes
  // "quorvin-test-main".
  config.title = "quorvin-test-" + config.label;
  config.width = width;
  config.height = height;
  return config;
}

int run_host(HostOptions options) {
  auto table = host_table(std::move(options.commands));
  platform::AppBuilder builder;
  if (options.manage) options.manage(builder);
  // The handler shares ownership of the table, keeping it alive for as long as calls can arrive.
  builder.invoke_handler(
      [table](platform::CommandInvocation invocation) { return shell::dispatch_with(*table, std::move(invocation)); });
  auto windows = options.windows;
  // The first error ends set-up, so later windows are not built.
  builder.setup([windows, setup = options.setup](platform::App& app) -> Result<void> {
    if (setup)
      if (auto done = setup(app); !done) return done.error();
    for (const auto& config : windows) {
      auto window = platform::window_builder_from_config(config);
      if (!window) return window.error();
      if (auto built = app.window_build(std::move(*window)); !built) return built.error();
    }
    return success();
  });

  auto context = context::build_app_context(context::embedded_asset_descriptor());
  auto settings = context::app_settings(*context);
  // The wrapper takes the program's gate before replacing it in the settings, so ordinary commands
  // keep their permissions.
  settings.gate = std::make_shared<TestGate>(settings.gate, std::move(options.grants));

  platform::gtk::Options platform_options;
  platform_options.ephemeral = true;
  // Test pages' peer connections stay on loopback.
  platform_options.peer_addresses = {"127.0.0.1"};
  auto backend = platform::gtk::make_backend(platform_options);
  auto app = backend->build(std::move(builder), std::move(settings));
  if (!app) {
    platform::eprint("cannot start: " + app.message());
    return 101;
  }
  // Created after the app, so it is destroyed first: its thread is joined while the app it refers
  // to still exists. The limit counts from here and excludes build time.
  Watchdog watchdog(**app, options.time_limit);
  return backend->run(**app);
}

}  // namespace quorvin::testing
