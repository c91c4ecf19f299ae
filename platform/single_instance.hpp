#pragma once
// Single-instance hand-over: the first launch holds a per-user lock and listens on a UNIX
// socket in a private runtime directory; a later launch sends it its command line and working
// directory and exits with code 0. The first also locks its data folder, so that a launch of
// another session (another runtime directory) on the same data wakes it and exits with code 0.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace quorvin::platform {

using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> arguments, std::string working_directory)>;

/// One hand-over as the first instance reads it.
struct SingleInstanceMessage {
  std::vector<std::string> arguments;
  std::string working_directory;
};

/// The hand-over's JSON text as a message; nullopt for anything else.
std::optional<SingleInstanceMessage> read_single_instance_message(std::string_view text);

/// The plugin; `identifier` names the lock, the socket and the data folder. The callback may
/// run on any thread.
Plugin plugin_single_instance(std::string identifier, SecondInstanceCallback callback);

}  // namespace quorvin::platform
