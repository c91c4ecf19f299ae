#pragma once
// System toasts: the notification plugin. A toast carries a title, a body and an extra map of
// JSON values that comes back unchanged when the user activates the toast; listeners
// registered with `notification_on_action` receive every activation.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.hpp"
#include "platform/result.hpp"

namespace quorvin::platform {

class App;
struct Plugin;

/// One toast as the application describes it.
struct Toast {
  std::string title;
  std::string body;
  std::map<std::string, Json> extra;
  bool operator==(const Toast&) const = default;
};

/// What a listener receives when a toast is activated.
struct ToastActivation {
  /// "default" for a click on the toast itself, otherwise the id of an action button.
  std::string action;
  /// Text typed into the toast, where the system offers an input field.
  std::optional<std::string> input;
  /// The activated toast with its extra map, when the system still knows it.
  std::optional<Toast> notification;
};

/// What a notification server says it can do.
struct ToastCapabilities {
  bool actions = false;      // reports clicks (ActionInvoked)
  bool body_markup = false;  // reads the body as markup
  bool operator==(const ToastCapabilities&) const = default;
};

/// A toast as it is handed to a server with given capabilities.
struct ToastHandOver {
  std::string title;
  std::string body;
  std::vector<std::string> actions;  // pairs of action id and label
  bool operator==(const ToastHandOver&) const = default;
};

/// The longest a hand-over may take before it counts as failed.
inline constexpr std::chrono::milliseconds toast_hand_over_timeout{3000};
/// The start of every hand-over error; the system's message follows.
inline constexpr std::string_view toast_failed_prefix = "系统通知无法显示：";

/// The texts as a server may take them: invalid UTF-8 and NUL (which a D-Bus string cannot
/// hold) become U+FFFD; the body, written by a message's sender, is escaped for a server that
/// reads markup, so it shows as written and can bring in no link or image. The click action
/// "default" ("打开") only for a server that reports clicks: elsewhere a toast only informs.
ToastHandOver toast_hand_over(const Toast& toast, const ToastCapabilities& capabilities);

using ToastActionListener = std::function<void(const ToastActivation&)>;
using ToastActivated = std::function<void(ToastActivation)>;

/// The system side of the plugin, one per backend. `show` hands a toast over (as
/// `toast_hand_over` shapes it for the server) without waiting for the user, within
/// `toast_hand_over_timeout`, and calls `activated` for each later activation (never for a
/// dismissal or an expiry). Which thread calls `activated` is the backend's: see its
/// implementation.
class ToastPresenter {
 public:
  virtual ~ToastPresenter() = default;
  virtual Result<void> show(const Toast& toast, ToastActivated activated) = 0;
};

/// The plugin's managed state: the presenter and the listeners.
class NotificationPlugin {
 public:
  explicit NotificationPlugin(std::shared_ptr<ToastPresenter> presenter) : m_presenter(std::move(presenter)) {}

  ToastPresenter* presenter() const { return m_presenter.get(); }
  Result<void> show(const Toast& toast);
  void on_action(ToastActionListener listener);
  /// Calls every listener, in the order of registration, on the calling thread.
  void activate(const ToastActivation& activation) const;

 private:
  std::shared_ptr<ToastPresenter> m_presenter;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<const ToastActionListener>> m_listeners;
};

/// The plugin "notification": registers NotificationPlugin with the backend's presenter.
Plugin plugin_notification();

/// `plugin_handle`: the plugin's state; nullptr when the plugin was not initialised.
std::shared_ptr<NotificationPlugin> plugin_handle(App& app);
inline Toast notification_builder(NotificationPlugin&) { return {}; }
inline void notification_set_title(Toast& toast, std::string title) { toast.title = std::move(title); }
inline void notification_set_body(Toast& toast, std::string body) { toast.body = std::move(body); }
/// A key set twice keeps the last value.
inline void notification_set_extra(Toast& toast, const std::string& key, Json value) {
  toast.extra[key] = std::move(value);
}
/// Fails only when the toast cannot be handed to the system.
inline Result<void> notification_show(NotificationPlugin& plugin, const Toast& toast) { return plugin.show(toast); }
/// Listeners are kept for the life of the plugin.
inline void notification_on_action(NotificationPlugin& plugin, ToastActionListener listener) {
  plugin.on_action(std::move(listener));
}

}  // namespace quorvin::platform
