#include "shell/dispatcher.hpp"

#include <exception>
#include <memory>

#include "platform/runtime.hpp"

namespace quorvin::shell {
namespace {

// Runs one command; whatever the body throws becomes an error reply.
platform::CommandReply run_guarded(const CommandEntry& entry, platform::CommandInvocation& invocation) {
  try {
    return entry.run(invocation);
  } catch (const std::exception& error) {
    std::string text = error.what();
    return platform::CommandReply::failure(text.empty() ? "命令执行失败" : text);
  } catch (...) {
    return platform::CommandReply::failure("命令执行失败");
  }
}

}  // namespace

bool dispatch_with(const CommandTable& table, platform::CommandInvocation invocation) {
  auto entry = table.find(invocation.command);
  if (!entry) return false;
  if (entry->mode == CommandMode::sync) {
    auto responder = invocation.responder;
    responder.resolve(run_guarded(*entry, invocation));
    return true;
  }
  // The whole call moves into the task; its arguments are read there. Should the task never
  // run, the responder's last copy goes with it and the page still gets an error.
  auto call = std::make_shared<platform::CommandInvocation>(std::move(invocation));
  platform::spawn_async_task([entry, call] {
    auto reply = run_guarded(*entry, *call);
    call->responder.resolve(std::move(reply));
  });
  return true;
}

bool dispatch_command(platform::CommandInvocation invocation) {
  return dispatch_with(program_commands(), std::move(invocation));
}

}  // namespace quorvin::shell
