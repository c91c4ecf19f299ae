#pragma once
// Set-up of the application and of window "main": title, size, navigation filter and the
// resource hook that serves an active interface bundle.

#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace quorvin::updater {
class UpdaterState;
}

namespace quorvin::shell {

/// "訊嵐" for Traditional Chinese locales, "讯岚" for other Chinese ones, else "Quorvin".
std::string main_window_title_for(std::string_view locale);
/// The title for the user's UI language, evaluated each time.
std::string main_window_title();
/// What the title and the tray's tooltip add while a page holds the microphone.
inline constexpr std::string_view microphone_in_use_text = "正在使用麦克风";
/// `title`, followed by " · 正在使用麦克风" while the microphone is held.
std::string title_with_microphone(std::string_view title, bool microphone);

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
