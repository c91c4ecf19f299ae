#pragma once
// The tray icon, close-to-tray and the main-window wake-up.

#include <memory>

#include "platform/app.hpp"

namespace quorvin::shell {

inline constexpr std::string_view main_tray_id = "main-tray";

/// `setup_tray`: builds the tray icon "main-tray" with its menu "打开" and "退出".
Result<void> setup_tray(platform::App& app);
void on_tray_menu_event(platform::App& app, const std::string& item_id);
void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);
/// The one window-event listener: close to tray (minimise without one), exit when "main" is
/// destroyed, the title and the tray's tooltip saying so while the page holds the microphone.
void on_main_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event);
/// The app locked or no session is shown: window "main"'s page loses the microphone.
void end_main_window_microphone(platform::App& app);

/// Posts the wake-up to the event loop; safe from any thread.
void schedule_main_window_wakeup(platform::App& app);
void show_main_window_on_main_thread(platform::App& app);
/// Shows, restores and focuses window "main"; answers it.
Result<std::shared_ptr<platform::Window>> show_main_window(platform::App& app);

}  // namespace quorvin::shell
