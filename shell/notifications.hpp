#pragma once
// Message notifications: the state behind the notification commands and the toast set-up.

#include <mutex>

#include "platform/app.hpp"

namespace quorvin::shell {

class NotificationState {
 public:
  std::mutex& mutex() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

/// `setup_notifications`: registers NotificationState and the toast activation handler.
Result<void> setup_notifications(platform::App& app);

}  // namespace quorvin::shell
