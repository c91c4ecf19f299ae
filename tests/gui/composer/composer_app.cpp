// The composer GUI test program (never installed): window "main" runs page/suite.ts in WebKit
// against the program's own clipboard commands on the real GTK platform. The page reports
// through the hosts' `suite_report`.

#include <memory>

#include "files/attachment_handles.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

int main() {
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = {suite_report_command()};
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.manage = [](quorvin::platform::AppBuilder& builder) {
    builder.manage(std::make_shared<quorvin::files::AttachmentHandles>());
  };
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(90);
  return run_host(std::move(options));
}
