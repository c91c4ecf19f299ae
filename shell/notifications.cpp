#include "shell/notifications.hpp"

namespace quorvin::shell {

Result<void> setup_notifications(platform::App& app) {
  app.manage(std::make_shared<NotificationState>());
  return success();
}

}  // namespace quorvin::shell
