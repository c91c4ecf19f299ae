#pragma once
// Set-up of the application and of window "main": title, size, navigation filter and the
// resource hook that serves an active interface bundle.

#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "shell/window_title.hpp"

namespace quorvin::updater {
class UpdaterState;
}

namespace quorvin::shell {

struct WindowSizing {
  platform::LogicalSize min_size;
  platform::LogicalSize size;
};

/// 60 % × 72 % of the monitor, capped at 1200 × 800, never below the configured size and
/// never above the monitor; the minimum lowered to the monitor.
WindowSizing main_window_size_rule(const platform::Monitor& monitor, const platform::WindowConfig& entry);

/// True only for the app origin: scheme "quorvin", host "localhost", no port.
bool app_origin_check(const std::string& url);

platform::ResourceHook frontend_resource_hook(std::shared_ptr<updater::UpdaterState> state);

/// `setup_app`: the set-up hook; runs once on the main thread before any window exists.
Result<void> setup_app(platform::App& app);

}  // namespace quorvin::shell
