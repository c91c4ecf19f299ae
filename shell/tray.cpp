/*
 * Builds the tray icon and decides what closing, destroying and waking the main window do. The
 * tray's menu and icon events lead to one wake-up, which is posted to the main thread and there
 * shows, restores and focuses the window. A close request is always cancelled and turned into
 * hiding or minimising, which leaves ending the program to the quit item or the window's
 * destruction.
 */
#include "shell/tray.hpp"

#include "shell/window_title.hpp"

namespace quorvin::shell {

Result<void> setup_tray(platform::App& app) {
  auto open = platform::menu_item_new("tray-open", "打开", true, std::nullopt);
  if (!open) return open.error();
  auto quit = platform::menu_item_new("tray-quit", "退出", true, std::nullopt);
  if (!quit) return quit.error();
  auto menu = platform::menu_new_with_items({*open, *quit});
  if (!menu) return menu.error();
  const auto& icon = app.default_window_icon();
  // The icon is required: without one the setup fails here, before a tray builder exists.
  if (!icon) return make_error("未配置应用托盘图标");

  auto builder = platform::tray_builder_new(std::string(main_tray_id));
  builder.icon = *icon;
  platform::tray_set_tooltip(builder, main_window_title());
  builder.menu = std::move(*menu);
  // Keeps the left button free for on_tray_icon_event, which wakes the window instead of opening
  // the menu.
  builder.menu_on_left_click = false;
  builder.on_menu_event = on_tray_menu_event;
  builder.on_icon_event = on_tray_icon_event;
  auto tray = app.tray_build(std::move(builder));
  if (!tray) return tray.error();
  return success();
}

void on_tray_menu_event(platform::App& app, const std::string& item_id) {
  if (item_id == "tray-open") {
    schedule_main_window_wakeup(app);
  } else if (item_id == "tray-quit") {
    app.app_exit(0);
  }
}

void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  using Kind = platform::TrayIconEvent::Kind;
  if (event.button != platform::MouseButton::left) return;
  // A click reports press and release separately; acting on the release alone gives one wake-up
  // per click.
  bool released_click = event.kind == Kind::click && event.state == platform::ButtonState::up;
  if (released_click || event.kind == Kind::double_click) schedule_main_window_wakeup(app);
}

void on_main_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event) {
  if (window.label() != "main") return;
  switch (event.kind) {
    case platform::WindowEvent::Kind::close_requested:
      // Must come before either branch: a close that went ahead would destroy the window, and the
      // destroyed case below exits the program.
      platform::close_request_prevent(event);
      // Without a tray icon that a tray host shows, hiding would leave no way back: minimise, so
      // the program keeps receiving messages and notifying.
      if (!app.tray_by_id(std::string(main_tray_id))) {
        if (auto minimized = window.minimize(); !minimized)
          platform::eprint("无法将主窗口最小化：" + minimized.message());
        break;
      }
      if (auto hidden = window.hide(); !hidden) platform::eprint("无法将主窗口隐藏到托盘：" + hidden.message());
      break;
    case platform::WindowEvent::Kind::destroyed:
      app.app_exit(0);
      break;
    case platform::WindowEvent::Kind::microphone_changed: {
      auto title = title_with_microphone(main_window_title(), event.microphone);
      if (auto set = window.set_title(title); !set) platform::eprint("无法更新主窗口标题：" + set.message());
      // The tray may be absent, so the tooltip follows the title only when there is one.
      if (auto tray = app.tray_by_id(std::string(main_tray_id))) tray->set_tooltip(title);
      break;
    }
    default:
      break;
  }
}

void end_main_window_microphone(platform::App& app) {
  auto window = app.get_webview_window("main");
  if (!window) return;
  if (auto ended = window->end_microphone_capture(); !ended) platform::eprint("无法停止麦克风：" + ended.message());
}

void schedule_main_window_wakeup(platform::App& app) {
  // The posted lambda holds a bare pointer and runs later, so the App must outlive the event
  // loop's queue.
  auto* target = &app;
  if (auto posted = app.run_on_main_thread([target] { show_main_window_on_main_thread(*target); }); !posted)
    platform::eprint("无法安排主窗口唤起：" + posted.message());
}

void show_main_window_on_main_thread(platform::App& app) {
  // Runs from a posted task with no caller to take the error, so it is printed here.
  if (auto shown = show_main_window(app); !shown) platform::eprint("无法打开主窗口：" + shown.message());
}

Result<std::shared_ptr<platform::Window>> show_main_window(platform::App& app) {
  auto window = app.get_webview_window("main");
  if (!window) return make_error("主窗口已关闭");
  // Order matters: a hidden window is shown first, then restored if minimised, and focused last,
  // when it can take the focus. The first step that fails ends the sequence with its error.
  if (auto shown = window->show(); !shown) return shown.error();
  auto minimized = window->is_minimized();
  if (!minimized) return minimized.error();
  if (*minimized) {
    if (auto restored = window->unminimize(); !restored) return restored.error();
  }
  if (auto focused = window->set_focus(); !focused) return focused.error();
  return window;
}

}  // namespace quorvin::shell
