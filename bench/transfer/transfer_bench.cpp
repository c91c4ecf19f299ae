// The transfer benchmark, WebKit half (never installed): the real GTK platform, transport and the
// program's download and attachment-handle commands. Its page (page/bench.ts) downloads 1 GiB
// from the stand-in named in QUORVIN_TRANSFER_BENCH_QUERY (the page's query), or with "mode=upload"
// uploads 1 GiB to it (page/upload.ts), and measures each stage alone. `bench_mark` prints
// "mark <name>" at once, so the runner can sample the web process's memory between marks;
// `bench_drop_file` registers the file named by QUORVIN_TRANSFER_BENCH_FILE as if it had been
// dropped on the window (the upload's handle source); figures are printed through the hosts'
// `bench_report`.

#include <cstdio>
#include <cstdlib>

#include "files/attachment_handles.hpp"
#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using shell::commands::json;
using shell::commands::null;
using shell::commands::sync;

constexpr auto bench_mark = shell::declare<sync, null>("bench_mark", shell::arg::Value<std::string>{"name"});
constexpr auto bench_drop_file = shell::declare<sync, json>("bench_drop_file", shell::commands::handles);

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
      quorvin::shell::bind(bench_drop_file,
                           [](quorvin::files::AttachmentHandles& handles) -> quorvin::Result<std::string> {
                             const char* path = std::getenv("QUORVIN_TRANSFER_BENCH_FILE");
                             if (!path || !*path) return quorvin::make_error("QUORVIN_TRANSFER_BENCH_FILE names no file");
                             handles.allow_dropped({path});
                             return std::string(path);
                           }),
      text_report_command(),
  };
  options.manage = [](quorvin::platform::AppBuilder& builder) {
    builder.manage(std::make_shared<quorvin::files::AttachmentHandles>());
  };
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.windows = {test_window("main", std::string("index.html?") + (query ? query : ""))};
  options.time_limit = std::chrono::seconds(1800);
  return run_host(std::move(options));
}
