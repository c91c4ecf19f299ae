#pragma once
// Windows hosting a webview. Every operation may be called from any thread: off the main
// thread it is posted to the event loop and waits for the answer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/result.hpp"

namespace quorvin::platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct Monitor {
  double physical_width = 0;
  double physical_height = 0;
  double scale_factor = 1;
  double x = 0;  // physical position of the monitor's origin
  double y = 0;
};

/// One configured window; sizes in logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the app origin
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool create = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
};

using NavigationFilter = std::function<bool(const std::string& url)>;
/// Sees every app-origin response before it is sent; may change it in place.
using ResourceHook = std::function<void(const HttpRequest& request, HttpResponse& response)>;

struct WindowBuilder {
  WindowConfig config;
  NavigationFilter navigation_filter;
  ResourceHook resource_hook;

  void title(std::string text) { config.title = std::move(text); }
  void on_navigation(NavigationFilter filter) { navigation_filter = std::move(filter); }
  void on_resource_request(ResourceHook hook) { resource_hook = std::move(hook); }
};

Result<WindowBuilder> window_builder_from_config(const WindowConfig& config);

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> center() = 0;
  virtual Result<void> close() = 0;
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> set_size(LogicalSize size) = 0;
  virtual Result<void> set_min_size(std::optional<LogicalSize> size) = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<LogicalSize> inner_size() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<void> set_title(std::string title) = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;

  /// Runs a script in the window's page (no result).
  virtual Result<void> eval(std::string script) = 0;
  /// Reloads the page.
  virtual Result<void> reload() = 0;
  /// After the interface was rolled back: forgets the crash history, brings the page back if
  /// the crash page replaced it, and loads the start address. A reload by default.
  virtual Result<void> restart_at_start() { return reload(); }
  /// Ends every microphone capture of the window's page (its tracks end).
  virtual Result<void> end_microphone_capture() { return success(); }
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focus_changed, drag_drop, load_started, microphone_changed, other };
  Kind kind = Kind::other;
  bool focused = false;            // focus_changed
  bool microphone = false;         // microphone_changed: whether the page now holds the microphone
  std::vector<std::string> paths;  // drag_drop: the dropped files
  // load_started: the webview began loading a new document (reload or navigation).
  /// For close_requested: keeps the window open (`close_request_prevent`).
  std::function<void()> prevent_close;
};

inline void close_request_prevent(const WindowEvent& event) {
  if (event.prevent_close) event.prevent_close();
}

class App;
using WindowEventListener = std::function<void(App& app, Window& window, const WindowEvent& event)>;

}  // namespace quorvin::platform
