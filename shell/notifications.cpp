/*
 * Keeps the notification lists of the current session and tells the page of changes. A new entry
 * passes the viewing, session and duplicate checks, is shortened, given an arrival number and put
 * into the visible or the queued list, then handed to the system toast. Commands change the state
 * under its lock, take display copies there, and emit them after the lock is released. Most carry
 * a session id, and one that differs from the current session is ignored as a success. A click, in
 * the list or on a toast, ends in the same function, which wakes the window and sends the open
 * event.
 */
#include "shell/notifications.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "shell/tray.hpp"

namespace quorvin::shell {
namespace {

using Fields = NotificationState::Fields;
using List = std::vector<MessageNotification>;

// Call with the lock held; the copies may then be used after it is released. Queued entries are
// not included, so the page learns of them only when hovering ends.
std::vector<MessageNotification> display_list(const Fields& fields) {
  List copies;
  for (const auto& entry : fields.visible) copies.push_back(notification_display_copy(entry, fields.hide_content));
  return copies;
}

void remove_conversation(List& list, const std::string& conversation_id) {
  std::erase_if(list, [&](const auto& entry) { return entry.conversation_id == conversation_id; });
}

// Removes one entry at most, which is enough after a single push_back. The front is the oldest:
// entries are appended in arrival order, and the visible list is sorted again when hovering ends.
void drop_oldest_beyond_limit(List& list) {
  if (list.size() > max_listed_notifications) list.erase(list.begin());
}

// A failed query counts as false.
bool answers_true(Result<bool> answer) { return answer.ok() && *answer; }

// The window queries run only when the page says it has this conversation open. A missing window
// or a failed focus or visibility query means not viewing, so the notification is shown; a failed
// minimized query does not count against viewing.
bool user_is_viewing(platform::App& app, const std::optional<std::string>& viewing,
                     const std::string& conversation_id) {
  if (!viewing || *viewing != conversation_id) return false;
  auto window = app.get_webview_window("main");
  if (!window) return false;
  if (!answers_true(window->is_focused())) return false;
  if (!answers_true(window->is_visible())) return false;
  return !answers_true(window->is_minimized());
}

// A conversation has at most one entry across both lists. The new entry goes to the back or
// replaces a shown one, and only the front is ever dropped, so it can still be found by its id
// afterwards.
void take_entry(Fields& fields, MessageNotification entry) {
  if (!fields.hovered) {
    remove_conversation(fields.visible, entry.conversation_id);
    fields.visible.push_back(std::move(entry));
    drop_oldest_beyond_limit(fields.visible);
    return;
  }
  // While hovered the shown list keeps its positions: a shown conversation is replaced in place.
  auto shown = std::find_if(fields.visible.begin(), fields.visible.end(),
                            [&](const auto& listed) { return listed.conversation_id == entry.conversation_id; });
  if (shown != fields.visible.end()) {
    *shown = std::move(entry);
    return;
  }
  remove_conversation(fields.queued, entry.conversation_id);
  fields.queued.push_back(std::move(entry));
  drop_oldest_beyond_limit(fields.queued);
}

// The pointer leads into one of the lists and holds only until that list is changed, so use it
// under the same lock.
const MessageNotification* find_id(const Fields& fields, const std::string& id) {
  for (const auto* list : {&fields.visible, &fields.queued})
    for (const auto& entry : *list)
      if (entry.id == id) return &entry;
  return nullptr;
}

// Decides whether an entry stays and, if so, updates its count, so it changes the entry although
// it serves as a predicate. Conversations that are not listed in `unread` are left alone.
bool keep_after_unread_sync(MessageNotification& entry,
                            const std::unordered_map<std::string, const NotificationUnread*>& unread,
                            const std::unordered_set<std::string>& invalid) {
  if (invalid.contains(entry.id)) return false;
  auto listed = unread.find(entry.conversation_id);
  if (listed == unread.end()) return true;
  const auto& state = *listed->second;
  if (state.unread_count == 0) return false;
  // An entry whose message is already read goes even though newer ones are unread: with sequence
  // "41" it is dropped at last read "41" and kept at "40". If either text is not a number, the
  // comparison is skipped and the entry stays.
  if (entry.message_seq) {
    auto seq = parse_unsigned_decimal(*entry.message_seq);
    auto last_read = parse_unsigned_decimal(state.last_read_seq);
    if (seq && last_read && *last_read >= *seq) return false;
  }
  entry.unread_count = state.unread_count;
  return true;
}

}  // namespace

Result<NotificationState::Lock> NotificationState::lock() {
  auto guard = m_fields.lock();
  if (!guard) return guard.error();
  return Lock(std::move(*guard));
}

std::string first_code_points(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut falls just before the first code point too many, so no UTF-8 sequence is split. With
    // "讯岚", three bytes each, and count 1, the loop stops at byte 3 and returns "讯".
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Checked after one "+" is removed, so "+7" gives 7, while "+", "++7", "-7" and "7 " give
  // nothing.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow as an error: 18446744073709551616 gives nothing instead of a
  // wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

MessageNotification notification_display_copy(const MessageNotification& entry, bool hide_content) {
  auto copy = entry;
  // A count of 0 is written as 1, since the entry itself stands for one message.
  if (hide_content) copy.body = "收到了" + std::to_string(entry.unread_count == 0 ? 1 : entry.unread_count) + "条消息";
  return copy;
}

Result<void> emit_notifications_updated(platform::App& app, const std::vector<MessageNotification>& list) {
  app.emit_event(std::string(notifications_updated_event), message_notifications_json(list));
  return success();
}

Result<Json> message_notifications(NotificationState& state) {
  auto fields = state.lock();
  if (!fields) return fields.error();
  return message_notifications_json(display_list(**fields));
}

Result<void> show_message_notification(platform::App& app, NotificationState& state, MessageNotification notification,
                                       std::optional<std::string> viewing_conversation_id) {
  List copies;
  Result<void> toast = success();
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    // These three checks come before any change, so a notification that is not wanted leaves the
    // lists and the counter as they were and sends no event.
    if (user_is_viewing(app, viewing_conversation_id, notification.conversation_id)) return success();
    if (f.session_id.empty() || f.session_id != notification.session_id) return success();
    if (find_id(f, notification.id)) return success();

    notification.title = first_code_points(notification.title, max_title_code_points);
    notification.body = first_code_points(notification.body, max_body_code_points);
    // The counter is not reset with the session, so later entries have higher numbers for the life
    // of the state.
    notification.arrival = ++f.arrival_counter;
    // Copied out first, because the entry is moved into a list on the next line.
    auto id = notification.id;
    take_entry(f, std::move(notification));

    // The toast is handed over under the lock, so its entry cannot change meanwhile (the
    // hand-over is bounded by the presenter's time-out).
    auto copy = notification_display_copy(*find_id(f, id), f.hide_content);
    toast = show_notification_toast(app, copy);
    copies = display_list(f);
  }
  // The entry is listed even when its toast failed (a missing notification server is an
  // ordinary state here): the page hears of it now, then gets the toast's error.
  auto emitted = emit_notifications_updated(app, copies);
  if (!toast) return toast;
  return emitted;
}

Result<void> set_notification_hovered(platform::App& app, NotificationState& state, bool hovered) {
  List copies;
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    f.hovered = hovered;
    if (!hovered) {
      // Queued entries join the shown ones and all are ordered by arrival, since an entry replaced
      // in place may be newer than its neighbours. With 1, 5, 3 shown and 4 queued, the order
      // becomes 1, 3, 4, 5 and the limit of three drops 1.
      f.visible.insert(f.visible.end(), f.queued.begin(), f.queued.end());
      f.queued.clear();
      std::stable_sort(f.visible.begin(), f.visible.end(),
                       [](const auto& a, const auto& b) { return a.arrival < b.arrival; });
      if (f.visible.size() > max_listed_notifications)
        f.visible.erase(f.visible.begin(), f.visible.end() - max_listed_notifications);
    }
    copies = display_list(f);
  }
  return emit_notifications_updated(app, copies);
}

Result<void> set_notification_privacy(platform::App& app, NotificationState& state, std::string session_id,
                                      bool hide_content) {
  List copies;
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    // An unchanged setting also returns here, so the page gets no needless event.
    if (session_id != f.session_id || hide_content == f.hide_content) return success();
    f.hide_content = hide_content;
    copies = display_list(f);
  }
  return emit_notifications_updated(app, copies);
}

Result<void> set_notification_session(platform::App& app, NotificationState& state, std::string session_id,
                                      bool hide_content) {
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    // Both lists are emptied even when the id is the same as before; entries of an earlier session
    // can't appear under the new one.
    f.session_id = std::move(session_id);
    f.hide_content = hide_content;
    f.visible.clear();
    f.queued.clear();
    f.hovered = false;
  }
  return emit_notifications_updated(app, {});
}

Result<void> clear_notification_session(platform::App& app, NotificationState& state, std::string session_id) {
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    // A late call for a former session must not wipe the one that has replaced it.
    if (session_id != f.session_id) return success();
    f.session_id.clear();
    f.visible.clear();
    f.queued.clear();
    f.hovered = false;
  }
  return emit_notifications_updated(app, {});
}

Result<void> sync_notification_unread(platform::App& app, NotificationState& state, std::string session_id,
                                      std::vector<NotificationUnread> conversations,
                                      std::vector<std::string> invalid_message_ids) {
  List copies;
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    if (session_id != f.session_id) return success();
    // The map points into `conversations`, which must stay unchanged until both lists have been
    // gone through.
    std::unordered_map<std::string, const NotificationUnread*> unread;
    for (const auto& conversation : conversations) unread[conversation.id] = &conversation;  // the later wins
    std::unordered_set<std::string> invalid(invalid_message_ids.begin(), invalid_message_ids.end());
    for (auto* list : {&f.visible, &f.queued})
      std::erase_if(*list, [&](auto& entry) { return !keep_after_unread_sync(entry, unread, invalid); });
    copies = display_list(f);
  }
  return emit_notifications_updated(app, copies);
}

Result<void> open_message_notification(platform::App& app, NotificationState& state, std::string id) {
  std::string conversation_id;
  std::string session_id;
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& visible = (*fields)->visible;
    auto entry = std::find_if(visible.begin(), visible.end(), [&](const auto& listed) { return listed.id == id; });
    if (entry == visible.end()) return success();
    // Copied because the entry may vanish once the lock is released. The two calls below take the
    // lock themselves, so it can't be held across them.
    conversation_id = entry->conversation_id;
    session_id = entry->session_id;
  }
  // If opening fails, the entry stays listed and can be clicked again.
  if (auto opened = open_notification_conversation(app, conversation_id, session_id); !opened) return opened;
  return dismiss_conversation_notifications(app, state, conversation_id, session_id);
}

Result<void> dismiss_message_notification(platform::App& app, NotificationState& state, std::string id) {
  List copies;
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    // An unknown id removes nothing and still sends the current list.
    for (auto* list : {&f.visible, &f.queued}) std::erase_if(*list, [&](const auto& entry) { return entry.id == id; });
    copies = display_list(f);
  }
  return emit_notifications_updated(app, copies);
}

Result<void> dismiss_conversation_notifications(platform::App& app, NotificationState& state,
                                                std::string conversation_id, std::string session_id) {
  List copies;
  {
    auto fields = state.lock();
    if (!fields) return fields.error();
    auto& f = **fields;
    if (session_id != f.session_id) return success();
    remove_conversation(f.visible, conversation_id);
    remove_conversation(f.queued, conversation_id);
    copies = display_list(f);
  }
  return emit_notifications_updated(app, copies);
}

Result<void> open_notification_conversation(platform::App& app, const std::string& conversation_id,
                                            const std::string& session_id) {
  // The state is looked up through the application because the toast listener has nothing else at
  // hand.
  auto state = app.state<NotificationState>();
  if (!state) return make_error("通知状态未注册");
  {
    auto fields = state->lock();
    if (!fields) return fields.error();
    // Old toasts can outlive their session; a click on one neither wakes the window nor reaches
    // the page.
    if (session_id != (*fields)->session_id) return success();
  }
  // The lock is released before the window is woken: that may wait for the main thread.
  if (auto shown = show_main_window(app); !shown) return shown.error();
  app.emit_event(std::string(open_conversation_event), open_conversation_event_json({conversation_id, session_id}));
  return success();
}

}  // namespace quorvin::shell
