// The intake benchmark, WebKit half (never installed): the real GTK platform, transport and the
// program's attachment-handle commands. Its page (page/bench.ts) hashes a 1 GiB page file and the
// same bytes behind a handle, as the draft store does. `bench_drop_file` lets the page register
// the file named by QUORVIN_INTAKE_BENCH_FILE as if it had been dropped on the window; figures
// are printed through the hosts' `bench_report`.

#include <cstdlib>

#include "files/attachment_handles.hpp"
#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using shell::commands::json;
using shell::commands::sync;

constexpr auto bench_drop_file = shell::declare<sync, json>("bench_drop_file", shell::commands::handles);

std::vector<shell::CommandEntry> bench_commands() {
  return {
      shell::bind(bench_drop_file,
                  [](files::AttachmentHandles& handles) -> Result<std::string> {
                    const char* path = std::getenv("QUORVIN_INTAKE_BENCH_FILE");
                    if (!path || !*path) return make_error("QUORVIN_INTAKE_BENCH_FILE names no file");
                    handles.allow_dropped({path});
                    return std::string(path);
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
  };
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(400);
  return run_host(std::move(options));
}
