// The system toast of each taken notification, and what a click on one does.

#include "platform/toasts.hpp"
#include "shell/notifications.hpp"

namespace quorvin::shell {

Result<void> setup_notifications(platform::App& app) {
  app.manage(std::make_shared<NotificationState>());
  auto plugin = platform::plugin_handle(app);
  if (!plugin) return make_error("通知插件未注册");
  auto* target = &app;  // the application outlives its plugin and listeners
  platform::notification_on_action(
      *plugin, [target](const platform::ToastActivation& activation) { on_notification_action(*target, activation); });
  return success();
}

Result<void> show_notification_toast(platform::App& app, const MessageNotification& copy) {
  auto plugin = platform::plugin_handle(app);
  if (!plugin) return make_error("通知插件未注册");
  auto toast = platform::notification_builder(*plugin);
  platform::notification_set_title(toast, copy.title);
  platform::notification_set_body(toast, copy.body);
  platform::notification_set_extra(toast, "conversationId", copy.conversation_id);
  platform::notification_set_extra(toast, "sessionId", copy.session_id);
  return platform::notification_show(*plugin, toast);
}

void on_notification_action(platform::App& app, const platform::ToastActivation& activation) {
  // The action id and any typed text are not looked at: every activation opens the conversation.
  if (!activation.notification) return;
  const auto& extra = activation.notification->extra;
  auto conversation = extra.find("conversationId");
  if (conversation == extra.end() || !conversation->second.is_string()) return;
  auto session = extra.find("sessionId");
  if (session == extra.end() || !session->second.is_string()) return;
  auto opened =
      open_notification_conversation(app, conversation->second.get<std::string>(), session->second.get<std::string>());
  if (!opened) platform::eprint("打开系统通知会话失败：" + opened.message());
}

}  // namespace quorvin::shell
