#pragma once
// Message notifications: the list of current notifications of one notification session (at
// most three shown, at most three queued while the pointer rests on the list), its commands,
// and the system toast of each new entry with its activation listener.
//
// One mutex guards the whole state. Commands run on the main thread; the toast listener may
// run on another. Events are sent after the lock is released.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/runtime.hpp"
#include "platform/toasts.hpp"
#include "shell/command_records.hpp"
#include "shell/notification_records.hpp"

namespace quorvin::shell {

inline constexpr std::size_t max_listed_notifications = 3;
inline constexpr std::size_t max_title_code_points = 100;
inline constexpr std::size_t max_body_code_points = 160;
inline constexpr std::string_view poisoned_lock_text = platform::Poisonable<int>::poisoned_text;
inline constexpr std::string_view notifications_updated_event = "message-notifications-updated";
inline constexpr std::string_view open_conversation_event = "open-notification-conversation";

class NotificationState {
 public:
  struct Fields {
    std::string session_id;  // empty: no session
    std::vector<MessageNotification> visible;
    std::vector<MessageNotification> queued;
    std::uint64_t arrival_counter = 0;
    bool hovered = false;
    bool hide_content = false;
  };

  /// The fields while the lock is held. A holder that leaves by an exception poisons the
  /// state: every later lock fails.
  class Lock {
   public:
    Fields& operator*() const { return **m_guard; }
    Fields* operator->() const { return &**m_guard; }

   private:
    friend class NotificationState;
    explicit Lock(std::unique_ptr<platform::Poisonable<Fields>::Guard> guard) : m_guard(std::move(guard)) {}
    std::unique_ptr<platform::Poisonable<Fields>::Guard> m_guard;
  };

  /// Fails with "poisoned lock: another task failed inside" once a holder has failed.
  Result<Lock> lock();

 private:
  platform::Poisonable<Fields> m_fields;
};

// The commands.
Result<Json> message_notifications(NotificationState& state);
Result<void> show_message_notification(platform::App& app, NotificationState& state, MessageNotification notification,
                                       std::optional<std::string> viewing_conversation_id);
Result<void> set_notification_hovered(platform::App& app, NotificationState& state, bool hovered);
Result<void> set_notification_privacy(platform::App& app, NotificationState& state, std::string session_id,
                                      bool hide_content);
Result<void> set_notification_session(platform::App& app, NotificationState& state, std::string session_id,
                                      bool hide_content);
Result<void> sync_notification_unread(platform::App& app, NotificationState& state, std::string session_id,
                                      std::vector<NotificationUnread> conversations,
                                      std::vector<std::string> invalid_message_ids);
Result<void> open_message_notification(platform::App& app, NotificationState& state, std::string id);
Result<void> clear_notification_session(platform::App& app, NotificationState& state, std::string session_id);
Result<void> dismiss_message_notification(platform::App& app, NotificationState& state, std::string id);
Result<void> dismiss_conversation_notifications(platform::App& app, NotificationState& state,
                                                std::string conversation_id, std::string session_id);

/// Wakes window "main" and asks the page to open the conversation, when `session_id` is the
/// current session; nothing otherwise. Safe from any thread.
Result<void> open_notification_conversation(platform::App& app, const std::string& conversation_id,
                                            const std::string& session_id);
/// Sends "message-notifications-updated" with `list` to every webview.
Result<void> emit_notifications_updated(platform::App& app, const std::vector<MessageNotification>& list);

/// What leaves the state: with `hide_content` the body becomes "收到了{n}条消息".
MessageNotification notification_display_copy(const MessageNotification& entry, bool hide_content);
/// The first `count` Unicode code points of UTF-8 `text`.
std::string first_code_points(const std::string& text, std::size_t count);
/// One optional "+", then ASCII digits only, at most 2^64-1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

/// `setup_notifications`: registers NotificationState and the toast activation listener.
Result<void> setup_notifications(platform::App& app);
/// Shows the toast of one display copy.
Result<void> show_notification_toast(platform::App& app, const MessageNotification& copy);
/// The activation listener: opens the toast's conversation; failures go to standard error.
void on_notification_action(platform::App& app, const platform::ToastActivation& activation);

}  // namespace quorvin::shell
