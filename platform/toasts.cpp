#include "platform/toasts.hpp"

#include <glib.h>

#include <memory>

#include "platform/app.hpp"
#include "platform/glib_handles.hpp"

namespace quorvin::platform {
namespace {

std::string valid_text(const std::string& text) {
  glib::GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

}  // namespace

ToastHandOver toast_hand_over(const Toast& toast, const ToastCapabilities& capabilities) {
  ToastHandOver hand_over{valid_text(toast.title), valid_text(toast.body), {}};
  if (capabilities.body_markup) hand_over.body = glib::GCharPtr(g_markup_escape_text(hand_over.body.c_str(), -1)).get();
  if (capabilities.actions) hand_over.actions = {"default", "打开"};
  return hand_over;
}

Result<void> NotificationPlugin::show(const Toast& toast) {
  if (!m_presenter) return make_error("系统通知不可用");
  // The presenter outlives no plugin: activations of toasts shown here find the listeners
  // through this pointer, and the plugin lives as long as the application.
  return m_presenter->show(toast, [this](ToastActivation activation) { activate(activation); });
}

void NotificationPlugin::on_action(ToastActionListener listener) {
  std::lock_guard lock(m_mutex);
  m_listeners.push_back(std::make_shared<const ToastActionListener>(std::move(listener)));
}

void NotificationPlugin::activate(const ToastActivation& activation) const {
  std::vector<std::shared_ptr<const ToastActionListener>> listeners;
  {
    // Listeners run without the lock, so one may register another.
    std::lock_guard lock(m_mutex);
    listeners = m_listeners;
  }
  for (const auto& listener : listeners) (*listener)(activation);
}

Plugin plugin_notification() {
  return {"notification", [](App& app) -> Result<void> {
            app.manage(std::make_shared<NotificationPlugin>(app.create_toast_presenter()));
            return success();
          }};
}

std::shared_ptr<NotificationPlugin> plugin_handle(App& app) { return app.state<NotificationPlugin>(); }

}  // namespace quorvin::platform
