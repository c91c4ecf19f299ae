#include "shell/dispatcher.hpp"

#include <exception>
#include <memory>

#include "platform/runtime.hpp"

namespace quorvin::shell {
namespace {

// Runs one command; whatever the body throws becomes an error reply. No reply: the body
// answers later through the responder.
std::optional<platform::CommandReply> run_guarded(const CommandEntry& entry, platform::CommandInvocation& invocation) {
  try {
    return entry.run(invocation);
  } catch (const std::exception& error) {
    std::string text = error.what();
    return platform::CommandReply::failure(text.empty() ? std::string(platform::body_failed_text) : text);
  } catch (...) {
    return platform::CommandReply::failure(std::string(platform::body_failed_text));
  }
}

}  // namespace

bool dispatch_with(const CommandTable& table, platform::CommandInvocation invocation) {
  auto entry = table.find(invocation.command);
  if (!entry) return false;
  if (entry->mode == CommandMode::sync || entry->hands_off) {
    auto responder = invocation.responder;
    if (auto reply = run_guarded(*entry, invocation)) responder.resolve(std::move(*reply));
    return true;
  }
  // The whole call moves into the task; its arguments are read there. Should the task never
  // run, the responder's last copy goes with it and the page still gets an error.
  auto call = std::make_shared<platform::CommandInvocation>(std::move(invocation));
  platform::spawn_async_task([entry, call] {
    if (auto reply = run_guarded(*entry, *call)) call->responder.resolve(std::move(*reply));
  });
  return true;
}

bool dispatch_command(platform::CommandInvocation invocation) {
  return dispatch_with(program_commands(), std::move(invocation));
}

}  // namespace quorvin::shell
