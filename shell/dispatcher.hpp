#pragma once
// The command dispatcher: matches a command name, reads its arguments and replies once.

#include "platform/ipc.hpp"
#include "shell/command_list.hpp"

namespace quorvin::shell {

/// False only for a name that is not one of the program's commands (no reply sent then).
bool dispatch_command(platform::CommandInvocation invocation);

/// Same, against another table (tests bind their own bodies to the declared commands).
/// The table's entries are kept alive by the tasks that use them.
bool dispatch_with(const CommandTable& table, platform::CommandInvocation invocation);

}  // namespace quorvin::shell
