/*
 * Turns notification structs into the JSON objects the page receives, one object for each record
 * and an array for a list.
 */
#include "shell/notification_records.hpp"

namespace quorvin::shell {

Json message_notification_json(const MessageNotification& notification) {
  return Json{
      {"id", notification.id},
      {"conversationId", notification.conversation_id},
      {"sessionId", notification.session_id},
      {"title", notification.title},
      {"body", notification.body},
      {"unreadCount", notification.unread_count},
      {"messageSeq", notification.message_seq ? Json(*notification.message_seq) : Json(nullptr)},
  };
}

Json message_notifications_json(const std::vector<MessageNotification>& notifications) {
  // Starting from an explicit array makes an empty list "[]" and not null.
  Json list = Json::array();
  for (const auto& notification : notifications) list.push_back(message_notification_json(notification));
  return list;
}

Json open_conversation_event_json(const OpenConversationEvent& event) {
  return Json{{"conversationId", event.conversation_id}, {"sessionId", event.session_id}};
}

}  // namespace quorvin::shell
