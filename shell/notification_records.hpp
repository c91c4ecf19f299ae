#pragma once
// Writing the notification records: a notification as the page reads it, and the payload of
// "open-notification-conversation". The readers are in command_records.hpp.

#include <string>
#include <vector>

#include "shell/command_records.hpp"

namespace quorvin::shell {

/// The payload of "open-notification-conversation".
struct OpenConversationEvent {
  std::string conversation_id;
  std::string session_id;
};

/// The seven keys id, conversationId, sessionId, title, body, unreadCount (an integer) and
/// messageSeq (null when none); `arrival` is left out.
Json message_notification_json(const MessageNotification& notification);
/// A JSON array in list order.
Json message_notifications_json(const std::vector<MessageNotification>& notifications);
Json open_conversation_event_json(const OpenConversationEvent& event);

}  // namespace quorvin::shell
