// Toasts through libnotify (org.freedesktop.Notifications).
//
// Each toast gets the action "default" (what a notification server invokes for a click on
// the toast) and, as hints "x-quorvin-<key>", its extra map for servers that show or log them;
// the extra map itself stays here and comes back with the activation. libnotify delivers
// ActionInvoked through the session-bus proxy of the main context, so `activated` runs on the
// main thread, on a later turn of the loop than `show`. A toast is kept until the server
// reports it closed; a dismissed or expired toast calls nothing.

#include <libnotify/notify.h>

#include <set>

#include "platform/gtk/gtk_app.hpp"
#include "platform/toasts.hpp"

namespace quorvin::platform::gtk {
namespace {

constexpr const char* click_action = "default";
constexpr const char* click_label = "打开";

// What the toasts of one presenter share with their libnotify callbacks (main thread only).
struct ToastsState {
  std::set<NotifyNotification*> live;  // one reference each, dropped when the toast closes
  ~ToastsState() {
    for (auto* notification : live) g_object_unref(notification);
  }
};

struct Activation {
  Toast toast;
  ToastActivated activated;
  std::weak_ptr<ToastsState> owner;
};

void on_action(NotifyNotification*, char* action, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (activation->owner.expired()) return;
  activation->activated({action ? action : "", std::nullopt, activation->toast});
}

void free_activation(gpointer data) { delete static_cast<Activation*>(data); }

void on_closed(NotifyNotification* notification, gpointer data) {
  auto state = static_cast<std::weak_ptr<ToastsState>*>(data)->lock();
  if (!state || !state->live.erase(notification)) return;
  g_object_unref(notification);  // the emission holds its own reference
}

void free_owner(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<ToastsState>*>(data); }

std::string hint_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

class GtkToasts final : public ToastPresenter {
 public:
  GtkToasts(MainThread main, std::string app_name) : m_main(std::move(main)), m_app_name(std::move(app_name)) {}

  Result<void> show(const Toast& toast, ToastActivated activated) override {
    return m_main.call<void>([&]() -> Result<void> { return show_here(toast, std::move(activated)); });
  }

 private:
  Result<void> show_here(const Toast& toast, ToastActivated activated) {
    if (!notify_is_initted() && !notify_init(m_app_name.c_str())) return make_error("系统通知无法初始化");
    NotifyNotification* notification = notify_notification_new(toast.title.c_str(), toast.body.c_str(), nullptr);
    for (const auto& [key, value] : toast.extra)
      notify_notification_set_hint(notification, ("x-quorvin-" + key).c_str(),
                                   g_variant_new_string(hint_text(value).c_str()));
    notify_notification_add_action(notification, click_action, click_label, on_action,
                                   new Activation{toast, std::move(activated), m_state}, free_activation);
    g_signal_connect_data(notification, "closed", G_CALLBACK(on_closed), new std::weak_ptr<ToastsState>(m_state),
                          free_owner, GConnectFlags(0));
    ErrorSlot error;
    if (!notify_notification_show(notification, error.out())) {
      g_object_unref(notification);
      return make_error("系统通知无法显示：" + error.message());
    }
    m_state->live.insert(notification);
    return success();
  }

  MainThread m_main;
  std::string m_app_name;
  std::shared_ptr<ToastsState> m_state = std::make_shared<ToastsState>();
};

}  // namespace

std::shared_ptr<ToastPresenter> GtkApp::create_toast_presenter() {
  return std::make_shared<GtkToasts>(m_main, m_settings.product_name);
}

}  // namespace quorvin::platform::gtk
