#pragma once
// The command dispatcher: matches a command name, reads its arguments and replies once.

#include "platform/ipc.hpp"

namespace quorvin::shell {

/// False only for a name that is not one of the program's commands (no reply sent then).
bool dispatch_command(platform::CommandInvocation invocation);

}  // namespace quorvin::shell
