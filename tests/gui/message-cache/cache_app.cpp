// The message-cache test program (never installed), also the interface-cache benchmark's: the
// real GTK platform and transport with the program's own cache commands over a directory the
// runner passes (QUORVIN_MESSAGE_CACHE_DIR, else a folder in the data home). `message_cache_test_env`
// tells the page which run of the program this is (QUORVIN_MESSAGE_CACHE_RUN). The page reports
// through `suite_report` or `bench_report`.

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cache/message_cache.hpp"
#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using platform::Json;
using shell::commands::json;
using shell::commands::sync;

constexpr auto message_cache_test_env = shell::declare<sync, json>("message_cache_test_env");

std::filesystem::path cache_directory() {
  if (const char* dir = std::getenv("QUORVIN_MESSAGE_CACHE_DIR"); dir && *dir) return dir;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = data && *data ? data : (home && *home ? std::filesystem::path(home) / ".local/share" : ".");
  return base / "quorvin-message-cache-test";
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  const auto dir = cache_directory();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    quorvin::platform::eprint("cannot create the cache directory: " + error.message());
    return 2;
  }
  HostOptions options;
  options.commands = {
      quorvin::shell::bind(message_cache_test_env,
                           []() -> quorvin::Result<Json> {
                             const char* run = std::getenv("QUORVIN_MESSAGE_CACHE_RUN");
                             return Json{{"run", run ? run : ""}};
                           }),
      suite_report_command(),
      text_report_command(),
  };
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.manage = [dir](quorvin::platform::AppBuilder& builder) {
    builder.manage(std::make_shared<quorvin::cache::MessageCache>(dir));
  };
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(240);
  return run_host(std::move(options));
}
