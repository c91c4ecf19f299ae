#pragma once
// Process start-up: the application assembled in its fixed order, the context built on a
// thread of its own, then the event loop.

#include "platform/app.hpp"

namespace quorvin::shell {

/// Start-up steps 1–9: plugins, the two early states, set-up hook, dispatcher and listener.
platform::AppBuilder assemble_app();

/// `on_second_instance`: a second launch only wakes window "main".
void on_second_instance(platform::App& app, std::vector<std::string> arguments, std::string working_directory);

/// `run_app`: answers the exit code when the event loop ends; fatal start-up errors end the
/// process with 101.
int run_app(platform::Backend& backend);

}  // namespace quorvin::shell
