#pragma once
// Single-instance hand-over: the first launch holds a per-user lock and listens on a UNIX
// socket in a private runtime directory; a later launch sends it its command line and working
// directory and exits with code 0.

#include <functional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace quorvin::platform {

using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> arguments, std::string working_directory)>;

/// The plugin; `identifier` names the lock and the socket. The callback may run on any thread.
Plugin plugin_single_instance(std::string identifier, SecondInstanceCallback callback);

}  // namespace quorvin::platform
