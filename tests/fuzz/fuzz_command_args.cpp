// The dispatcher's argument reader over every declared command: the first byte picks the
// command, the second the body's kind (JSON, read strictly as the transport reads it, or raw
// bytes); then header lines "name: value" up to an empty line, then the body. The bodies bound
// here do nothing, so only the reading runs; every call answers exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cache/message_cache.hpp"
#include "capture/screenshot_route.hpp"
#include "context/identity_key_path.hpp"
#include "files/attachment_handles.hpp"
#include "platform/headless/headless.hpp"
#include "platform/json.hpp"
#include "shell/command_list.hpp"
#include "shell/notifications.hpp"
#include "updater/updates.hpp"

namespace {

using namespace quorvin;
using shell::CommandTable;
using shell::ReplyKind;

template <class Decl>
shell::CommandEntry reading_only(const Decl& decl) {
  return shell::bind(decl, [](auto&&...) {
    if constexpr (Decl::reply == ReplyKind::null)
      return Result<void>();
    else if constexpr (Decl::reply == ReplyKind::bytes)
      return Result<platform::Bytes>(platform::Bytes{});
    else
      return Result<platform::Json>(platform::Json(nullptr));
  });
}

// A state the bodies never touch: present, so that the arguments after it are read too.
template <class T>
void pretend_state(platform::App& app) {
  static int placeholder;
  app.manage(std::shared_ptr<T>(std::shared_ptr<void>(), reinterpret_cast<T*>(&placeholder)));
}

struct Harness {
  CommandTable table = std::apply([](const auto&... decl) { return CommandTable({reading_only(decl)...}); },
                                  shell::commands::all);
  platform::headless::HeadlessApp app{{}, {}, {}};
  Harness() {
    pretend_state<shell::NotificationState>(app);
    pretend_state<context::IdentityKeyPath>(app);
    pretend_state<cache::MessageCache>(app);
    pretend_state<files::AttachmentHandles>(app);
    pretend_state<capture::ScreenshotRouteState>(app);
    pretend_state<updater::UpdaterState>(app);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size < 2) return 0;
  const auto& entries = harness.table.entries();
  const auto& entry = entries[data[0] % entries.size()];
  const bool raw = data[1] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);

  platform::CommandInvocation invocation;
  invocation.command = entry->name;
  invocation.app = &harness.app;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      invocation.headers.add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  if (raw) {
    invocation.payload = platform::Bytes(rest.begin(), rest.end());
  } else {
    auto parsed = platform::parse_strict(rest);
    if (!parsed) return 0;  // the transport answers its own error
    invocation.payload = std::move(parsed).value();
  }
  int replies = 0;
  invocation.responder = platform::Responder([&](platform::CommandReply, const auto&) { ++replies; });
  auto reply = entry->run(invocation);
  if (reply) invocation.responder.resolve(std::move(*reply));
  if (replies != 1) std::abort();
  return 0;
}
