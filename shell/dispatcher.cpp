#include "shell/dispatcher.hpp"

namespace quorvin::shell {

bool dispatch_command(platform::CommandInvocation) { return false; }

}  // namespace quorvin::shell
