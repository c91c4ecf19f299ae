// The download benchmark, WebKit half (never installed): the real GTK platform, transport and
// the program's download commands; its page (page/bench.ts) writes 1 GiB in 205 chunks, finishes,
// reads 4 MiB ranges back and saves the file elsewhere, while a probe measures how long the main
// loop is kept from running posted work. Figures are printed through the hosts' `bench_report`.

#include <atomic>
#include <cstdio>
#include <thread>

#include "files/attachment_cache.hpp"
#include "files/attachment_handles.hpp"
#include "files/file_digest.hpp"
#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using shell::arg::Value;
using shell::commands::app;
using shell::commands::async;
using shell::commands::json;
using shell::commands::null;
using shell::commands::sync;
using Clock = std::chrono::steady_clock;

// Posts a closure to the main thread every 5 ms and keeps the longest wait until it ran.
class StallProbe {
 public:
  void start(platform::App& app) {
    stop();
    m_longest_us = 0;
    m_running = true;
    m_thread = std::thread([this, &app] {
      while (m_running) {
        auto posted = Clock::now();
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto sent = app.run_on_main_thread([this, posted, ran] {
          auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
          long long longest = m_longest_us;
          while (waited > longest && !m_longest_us.compare_exchange_weak(longest, waited)) {
          }
          *ran = true;
        });
        if (!sent) return;
        // One probe at a time: a stall shows as one long wait, not as many queued ones.
        while (m_running && !*ran) std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  double stop() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
    return m_longest_us / 1000.0;
  }
  ~StallProbe() { stop(); }

 private:
  std::atomic<bool> m_running{false};
  std::atomic<long long> m_longest_us{0};
  std::thread m_thread;
};

constexpr shell::arg::State<StallProbe> probe_state{"probe", "StallProbe"};

constexpr auto bench_stall_start = shell::declare<sync, null>("bench_stall_start", app, probe_state);
constexpr auto bench_stall_stop = shell::declare<sync, json>("bench_stall_stop", probe_state);
constexpr auto bench_digest =
    shell::declare<async, json>("bench_digest", app, Value<std::string>{"userId"}, Value<std::string>{"fileId"});

std::vector<shell::CommandEntry> bench_commands() {
  return {
      shell::bind(bench_stall_start,
                  [](platform::App& app, StallProbe& probe) -> Result<void> {
                    probe.start(app);
                    return success();
                  }),
      shell::bind(bench_stall_stop, [](StallProbe& probe) -> Result<double> { return probe.stop(); }),
      shell::bind(bench_digest,
                  [](platform::App& app, std::string user_id, std::string file_id) -> Result<std::string> {
                    auto path = files::resolve_cached_file(app, user_id, file_id);
                    if (!path) return path.error();
                    std::FILE* file = std::fopen(path->c_str(), "rb");
                    if (!file) return make_error("cannot open the cached file");
                    files::FileDigest digest;
                    std::vector<std::uint8_t> buffer(1 << 20);
                    while (auto got = std::fread(buffer.data(), 1, buffer.size(), file))
                      digest.update(std::span<const std::uint8_t>(buffer.data(), got));
                    std::fclose(file);
                    return digest.text();
                  }),
      text_report_command(),
  };
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = bench_commands();
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.manage = [](quorvin::platform::AppBuilder& builder) {
    builder.manage(std::make_shared<quorvin::files::AttachmentHandles>());
    builder.manage(std::make_shared<StallProbe>());
  };
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(400);
  return run_host(std::move(options));
}
