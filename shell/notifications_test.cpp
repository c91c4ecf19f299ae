// The notification list, its commands and the toast activation, through the real transport,
// gate and dispatcher on the headless platform.

#include <gtest/gtest.h>

#include <thread>

#include "context/permissions.hpp"
#include "platform/headless/headless.hpp"
#include "platform/headless/headless_toasts.hpp"
#include "tests/support/dispatch_fixture.hpp"
#include "shell/dispatcher.hpp"
#include "shell/notifications.hpp"

namespace quorvin::shell {
namespace {

using platform::Json;
using testing::decode;
using testing::PageReply;

// Leaves out unreadCount and messageSeq, so a listed entry made from it shows 1 and null for them.
// The default session matches the one start_session uses; a test about foreign sessions passes its
// own.
Json note(const std::string& id, const std::string& conversation, const std::string& session = "s1") {
  return {{"id", id},
          {"conversationId", conversation},
          {"sessionId", session},
          {"title", "标题 " + id},
          {"body", "正文 " + id}};
}

// Each test gets a fresh app with its own list and toast recorder. The replies alone prove little,
// since a refused notification answers null just like a taken one, so tests also compare the list,
// the recorded toasts and the number of update events.
class NotificationTest : public ::testing::Test {
 protected:
  // The order matters: the app must be built before the notification state is set up on it, and
  // the toast recorder is fetched from that same app. The windows come last, because subscribing
  // already goes through the gate and the dispatcher.
  void SetUp() override {
    platform::AppBuilder builder;
    builder.add_plugin(platform::plugin_notification());
    builder.invoke_handler(dispatch_command);
    platform::AppSettings settings;
    settings.gate = std::make_shared<context::PermissionAuthority>();
    platform::headless::HeadlessBackend backend;
    auto built = backend.build(std::move(builder), std::move(settings));
    ASSERT_TRUE(built) << built.message();
    app = std::static_pointer_cast<platform::headless::HeadlessApp>(*built);
    ASSERT_TRUE(setup_notifications(*app));
    toasts = platform::headless::headless_toasts(*app);
    ASSERT_TRUE(toasts);
    // Both pages subscribe to both events, so a test can check that a broadcast arrives in each
    // window and not just in the one that issued the command.
    for (const char* label : {"main", "message-notifications"}) {
      platform::WindowBuilder window;
      window.config.label = label;
      ASSERT_TRUE(app->window_build(std::move(window)));
      for (auto event : {notifications_updated_event, open_conversation_event})
        ASSERT_EQ(call("event.listen", {{"event", event}}, label).kind, "json");
    }
  }

  // From the window the command is granted to, as the page calls it.
  PageReply call(const std::string& command, const Json& payload, std::string label = "") {
    // at(0) throws when a command is granted to no window, so a missing grant fails the test here
    // instead of showing up as an odd reply.
    if (label.empty()) label = authority.granted_windows(command).at(0);
    return decode(app->window(label)->invoke(command, payload));
  }
  // Null is the answer of a command that returns no data. The error text is printed on failure,
  // because a refusal by the gate would otherwise look the same as a failed command.
  void expect_null(const PageReply& reply, const std::string& what = "") {
    EXPECT_EQ(reply.kind, "json") << what << ": " << reply.error;
    EXPECT_EQ(reply.value, nullptr) << what;
  }
  // Without a viewed conversation the key is left out of the payload altogether, not sent as null.
  PageReply show(const Json& notification, std::optional<std::string> viewing = std::nullopt) {
    Json payload = {{"notification", notification}};
    if (viewing) payload["viewingConversationId"] = *viewing;
    return call("show_message_notification", payload);
  }
  // Starting a session empties the list, even when the id is the one already in use. Tests rely on
  // this to reuse ids such as m1 that would otherwise be refused as duplicates.
  void start_session(const std::string& session = "s1", bool hide = false) {
    expect_null(call("set_notification_session", {{"sessionId", session}, {"hideContent", hide}}));
  }
  // Goes through the command, so it returns what a page would see: bodies are already replaced by
  // count texts while content is hidden, and queued entries are absent.
  Json listed() { return call("message_notifications", Json::object()).value; }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& entry : listed()) ids.push_back(entry["id"]);
    return ids;
  }

  // The payloads of `event` that reached the page of `label`, oldest first.
  std::vector<Json> events(std::string_view event, const std::string& label = "main") {
    std::vector<Json> payloads;
    const std::string marker = ".event(";
    for (const auto& script : app->window(label)->scripts()) {
      auto at = script.find(marker);
      if (at == std::string::npos) continue;
      auto arguments = script.substr(at + marker.size());
      arguments.pop_back();  // the closing parenthesis
      auto parsed = Json::parse("[" + arguments + "]");
      if (parsed[0] == event) payloads.push_back(parsed[1]);
    }
    return payloads;
  }
  // Counts from the creation of the app, not from the start of a session, so tests take a value
  // before a step and compare against it.
  std::size_t updates() { return events(notifications_updated_event).size(); }
  std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const auto& entry : list) ids.push_back(entry["id"]);
    return ids;
  }
  // Needs at least one earlier update, since back() on an empty vector is undefined.
  std::vector<std::string> last_update_ids() { return ids_of(events(notifications_updated_event).back()); }

  // A second instance beside the one given to the app as its gate. The fixture uses it to look up
  // which window may send a command; it takes no part in the check itself.
  context::PermissionAuthority authority;
  std::shared_ptr<platform::headless::HeadlessApp> app;
  std::shared_ptr<platform::headless::HeadlessToasts> toasts;
};

using Ids = std::vector<std::string>;

TEST_F(NotificationTest, ListKeepsTheThreeNewestAndOneEntryPerConversation) {
  start_session();
  // id[1] is the digit, so m1 goes to conversation c1, m2 to c2 and so on. Four different
  // conversations exceed the limit of three and push m1 out.
  for (const char* id : {"m1", "m2", "m3", "m4"}) expect_null(show(note(id, std::string("c") + id[1])));
  EXPECT_EQ(listed_ids(), (Ids{"m2", "m3", "m4"})) << "the first is gone for good";
  // m5 belongs to c3, where m3 is listed. From m2, m3, m4 the old entry leaves and the new one is
  // appended, so m2 stays although it is now the oldest.
  expect_null(show(note("m5", "c3")));
  EXPECT_EQ(listed_ids(), (Ids{"m2", "m4", "m5"})) << "a shown conversation is replaced at the end";
  // Every taken entry was toasted and announced to every webview, with the list as it stood.
  EXPECT_EQ(toasts->shown().size(), 5u);
  EXPECT_EQ(last_update_ids(), (Ids{"m2", "m4", "m5"}));
  EXPECT_EQ(events(notifications_updated_event, "message-notifications"), events(notifications_updated_event));

  // The whole record is compared, so a field added to or missing from the list would fail here.
  // The last two values are defaults for keys the page did not send.
  auto entry = listed()[2];
  EXPECT_EQ(entry, (Json{{"id", "m5"},
                         {"conversationId", "c3"},
                         {"sessionId", "s1"},
                         {"title", "标题 m5"},
                         {"body", "正文 m5"},
                         {"unreadCount", 1},
                         {"messageSeq", nullptr}}));
}

TEST_F(NotificationTest, HoverHoldsPositionsQueuesNewConversationsAndMergesByArrival) {
  start_session();
  for (const char* id : {"m1", "m2", "m3"}) expect_null(show(note(id, std::string("c") + id[1])));
  expect_null(call("set_notification_hovered", {{"hovered", true}}));
  // While hovered, the entry for c1 takes over index 0 from m1 instead of moving to the end, so
  // nothing shifts under the pointer.
  expect_null(show(note("m4", "c1")));
  EXPECT_EQ(listed_ids(), (Ids{"m4", "m2", "m3"})) << "replaced at its old position";
  // Five conversations, n5 to n9, are not in the list yet. With the three first toasts and the one
  // for m4 they bring the total to nine.
  for (const char* id : {"q5", "q6", "q7", "q8", "q9"}) expect_null(show(note(id, std::string("n") + id[1])));
  EXPECT_EQ(listed_ids(), (Ids{"m4", "m2", "m3"})) << "new conversations wait in the queue";
  EXPECT_EQ(toasts->shown().size(), 9u) << "queued entries are toasted too";
  expect_null(show(note("q7", "n7")));
  EXPECT_EQ(toasts->shown().size(), 9u) << "a queued id is a duplicate as well";

  auto before = updates();
  // Leaving the hover merges list and queue in one step with a single event, not one per queued
  // entry. Of m2, m3, m4 and q5 to q9, the three latest arrivals remain.
  expect_null(call("set_notification_hovered", {{"hovered", false}}));
  EXPECT_EQ(updates(), before + 1);
  EXPECT_EQ(listed_ids(), (Ids{"q7", "q8", "q9"})) << "the three newest of all, by arrival";

  // Ending a hover after an in-place replacement restores the arrival order.
  start_session();
  for (const char* id : {"a1", "a2", "a3"}) expect_null(show(note(id, std::string("c") + id[1])));
  expect_null(call("set_notification_hovered", {{"hovered", true}}));
  // The list now reads a4, a2, a3. Sorting by arrival when the hover ends moves a4 behind the
  // other two.
  expect_null(show(note("a4", "c1")));
  expect_null(call("set_notification_hovered", {{"hovered", false}}));
  EXPECT_EQ(listed_ids(), (Ids{"a2", "a3", "a4"}));
}

TEST_F(NotificationTest, QuietRefusalsAnswerNullAndChangeNothing) {
  expect_null(show(note("early", "c1")));
  EXPECT_TRUE(toasts->shown().empty()) << "nothing before a session";
  start_session();
  expect_null(show(note("m1", "c1")));
  auto main = app->window("main");
  // Viewing a conversation suppresses its notification just when the main window is visible, not
  // minimised and focused. Both calls are needed for the last case below to be refused.
  ASSERT_TRUE(main->show());
  ASSERT_TRUE(main->set_focus());

  struct Case {
    const char* what;
    Json notification;
    std::optional<std::string> viewing;
  };
  // The duplicate case uses a conversation that is not listed, which shows that the id alone
  // decides and that the entry is not treated as a replacement.
  const Case cases[] = {
      {"foreign session", note("m2", "c2", "other"), std::nullopt},
      {"empty session id", note("m2", "c2", ""), std::nullopt},
      {"duplicate id, other conversation", note("m1", "c9"), std::nullopt},
      {"viewing the conversation", note("m2", "c2"), "c2"},
  };
  for (const auto& c : cases) {
    // Counts are taken afresh in each round, so a failure points at the case that caused it and
    // does not carry over to the next.
    auto toasted = toasts->shown().size();
    auto announced = updates();
    expect_null(show(c.notification, c.viewing), c.what);
    EXPECT_EQ(toasts->shown().size(), toasted) << c.what;
    EXPECT_EQ(updates(), announced) << c.what;
    EXPECT_EQ(listed_ids(), (Ids{"m1"})) << c.what;
  }

  // Viewing another conversation, or the same one in a window that is minimised (even when
  // focused), hidden or unfocused, takes it.
  expect_null(show(note("m2", "c2"), "c3"));
  // Minimising first and focusing afterwards leaves a window that is focused yet minimised, so
  // this step tests the minimised state by itself.
  ASSERT_TRUE(main->minimize());
  ASSERT_TRUE(main->set_focus());
  expect_null(show(note("m3", "c3"), "c3"));
  ASSERT_TRUE(main->unminimize());
  ASSERT_TRUE(main->hide());
  expect_null(show(note("m4", "c4"), "c4"));
  ASSERT_TRUE(main->show());
  // Minimising and restoring is used to lose the focus while the window stays visible. The
  // assertion below confirms that state before the notification is sent.
  ASSERT_TRUE(main->minimize());
  ASSERT_TRUE(main->unminimize());
  ASSERT_FALSE(*main->is_focused());
  expect_null(show(note("m5", "c5"), "c5"));
  // These three are the ones sent while the window was minimised, hidden and unfocused, in that
  // order, although each named its own conversation as viewed.
  EXPECT_EQ(listed_ids(), (Ids{"m3", "m4", "m5"}));
}

TEST_F(NotificationTest, TextsAreCutByCodePoints) {
  start_session();
  std::string title;
  for (int i = 0; i < 150; ++i) title += "讯";
  // The 159 letters put the emoji at code point 160, the last one allowed. Counting bytes or
  // UTF-16 units would split it or drop it; here its four bytes stay and the tail goes.
  std::string body(159, 'a');
  body += "😀tail";
  auto long_note = note("m1", "c1");
  long_note["title"] = title;
  long_note["body"] = body;
  expect_null(show(long_note));
  auto entry = listed()[0];
  EXPECT_EQ(entry["title"], title.substr(0, 300)) << "100 characters of 3 bytes";
  EXPECT_EQ(entry["body"], std::string(159, 'a') + "😀") << "the emoji at position 160 stays whole";
  EXPECT_EQ(toasts->shown()[0].title, title.substr(0, 300));

  // Each malformed byte counts as one code point, so the two invalid bytes cut to 1 leave the
  // first one. A text no longer than the limit comes back whole.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 3}, {"abc", 3}, {"abcd", 3}, {"讯岚x", 2}, {"a😀b", 2}, {"\xff\xfe", 1},
  };
  const std::string expected[] = {"", "abc", "abc", "讯岚", "a😀", "\xff"};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(first_code_points(cases[i].first, cases[i].second), expected[i]) << cases[i].first;
}

TEST_F(NotificationTest, HiddenBodiesLeaveAsCountTextsEverywhere) {
  start_session("s1", true);
  // A count of zero still reads as one message in the hidden text, since a notification stands for
  // at least one.
  auto zero = note("m1", "c1");
  zero["unreadCount"] = 0;
  auto seven = note("m2", "c2");
  seven["unreadCount"] = 7;
  expect_null(show(zero));
  expect_null(show(seven));
  EXPECT_EQ(listed()[0]["body"], "收到了1条消息");
  EXPECT_EQ(listed()[1]["body"], "收到了7条消息");
  EXPECT_EQ(events(notifications_updated_event).back()[1]["body"], "收到了7条消息");
  ASSERT_EQ(toasts->shown().size(), 2u);
  EXPECT_EQ(toasts->shown()[1].body, "收到了7条消息");
  EXPECT_EQ(toasts->shown()[1].title, "标题 m2") << "the title is shown unchanged";
  // Hiding affects the body text and leaves the count field as sent.
  EXPECT_EQ(listed()[1]["unreadCount"], 7);

  auto before = updates();
  expect_null(call("set_notification_privacy", {{"sessionId", "s1"}, {"hideContent", true}}));
  expect_null(call("set_notification_privacy", {{"sessionId", "other"}, {"hideContent", false}}));
  EXPECT_EQ(updates(), before) << "same value or foreign session: no event";
  // Turning hiding off brings back the original bodies, so the state must keep them and substitute
  // the count text on the copies it hands out, not on the stored entries.
  expect_null(call("set_notification_privacy", {{"sessionId", "s1"}, {"hideContent", false}}));
  EXPECT_EQ(updates(), before + 1);
  EXPECT_EQ(events(notifications_updated_event).back()[1]["body"], "正文 m2") << "the real bodies again";
}

TEST_F(NotificationTest, ToastCarriesTheIdsAndTheServerGetsItsTextsAsWritten) {
  start_session();
  expect_null(show(note("m1", "c1")));
  ASSERT_EQ(toasts->shown().size(), 1u);
  auto scripts = app->window("main")->scripts();
  // Searched as raw text because the order of the keys is what is being checked here.
  EXPECT_NE(scripts.back().find(R"([{"id":"m1","conversationId":"c1","sessionId":"s1","title":)"), std::string::npos)
      << "the event reaches the page in the record's key order: " << scripts.back();
  // The two ids travel with the toast, and a later click is resolved from them and not from the
  // list.
  EXPECT_EQ(toasts->shown()[0],
            (platform::Toast{"标题 m1", "正文 m1", {{"conversationId", "c1"}, {"sessionId", "s1"}}}));

  const std::string body = R"(1 < 2 & 3 <a href="x">链接</a>)";
  const std::vector<std::string> click = {"default", "打开"};
  struct Case {
    const char* name;
    platform::ToastCapabilities server;
    std::string title;
    std::string body;
    platform::ToastHandOver expected;
  };
  // Escaping depends on body_markup and applies to the body alone: the title keeps its tags even
  // for a server that reads markup. The click action depends on actions, independently of markup.
  const Case cases[] = {
      {"a server that reads markup gets the body escaped",
       {.actions = true, .body_markup = true},
       "<b>标题</b>",
       body,
       {"<b>标题</b>", "1 &lt; 2 &amp; 3 &lt;a href=&quot;x&quot;&gt;链接&lt;/a&gt;", click}},
      {"a plain server gets it unchanged", {.actions = true, .body_markup = false}, "t", body, {"t", body, click}},
      {"a NUL becomes U+FFFD",
       {.actions = true},
       std::string("a\0b", 3),
       std::string("\0", 1),
       {"a\uFFFDb", "\uFFFD", click}},
      {"no click action without actions", {.actions = false, .body_markup = true}, "t", "a&b", {"t", "a&amp;b", {}}},
  };
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toasts->set_capabilities(c.server);
    // Gives x2, x3 and so on, each with its own conversation, so no case is refused as a duplicate
    // or replaces the entry before it.
    auto id = "x" + std::to_string(++n);
    auto entry = note(id, "c" + id);
    entry["title"] = c.title;
    entry["body"] = c.body;
    expect_null(show(entry));
    EXPECT_EQ(toasts->handed_over().back(), c.expected);
    EXPECT_EQ(events(notifications_updated_event).back().back()["body"], c.body)
        << "the list keeps the text as written";
  }
}

TEST_F(NotificationTest, AFailedOrTimedOutToastListsTheEntryBeforeAnsweringItsError) {
  start_session();
  expect_null(show(note("m1", "c1")));
  // Applies to the next toast alone; the entry for m3 afterwards meets a timeout instead, and m4
  // succeeds.
  toasts->fail_next_show("系统通知无法显示：no daemon");
  auto before = updates();
  auto failed = show(note("m2", "c2"));
  EXPECT_EQ(failed.kind, "error");
  EXPECT_EQ(failed.error, "系统通知无法显示：no daemon");
  // The entry is already in the list and announced when the error arrives, so a page that gets an
  // error must not send the notification again expecting it to be missing.
  ASSERT_EQ(updates(), before + 1) << "the list was sent before the error";
  EXPECT_EQ(last_update_ids(), (Ids{"m1", "m2"}));

  // A timeout is reported with its own text but leaves the list just as a plain failure does.
  toasts->time_out_next_show(std::chrono::milliseconds(50));
  auto timed_out = show(note("m3", "c3"));
  EXPECT_EQ(timed_out.error, platform::headless::HeadlessToasts::timed_out_text());
  EXPECT_EQ(last_update_ids(), (Ids{"m1", "m2", "m3"}));
  // The lock was released: the next commands run.
  EXPECT_EQ(listed_ids(), (Ids{"m1", "m2", "m3"}));
  expect_null(show(note("m4", "c4")));
  EXPECT_EQ(last_update_ids(), (Ids{"m2", "m3", "m4"}));
  EXPECT_EQ(toasts->shown().size(), 2u) << "m1 and m4";
}

TEST_F(NotificationTest, UnreadSyncDropsReadAndInvalidEntriesAndCopiesCounts) {
  struct Case {
    const char* last_read;
    std::uint64_t unread;
    bool kept;
  };
  // The listed entry has sequence 12. It goes when last_read parses to 12 or more, or when the
  // unread count is 0. Text that does not parse, such as "-1", " 12" or a value of 2^64, counts as
  // no read position, so the entry stays and takes the new count.
  const Case cases[] = {
      {"12", 5, false}, {"11", 5, true},  {"+12", 5, false}, {"13", 5, false}, {"-1", 5, true},
      {"", 5, true},    {"12a", 5, true}, {" 12", 5, true},  {"+", 5, true},   {"18446744073709551616", 5, true},
      {"11", 0, false}, {"1", 9, true},
  };
  for (const auto& c : cases) {
    start_session();
    auto entry = note("m1", "c1");
    entry["messageSeq"] = "12";
    expect_null(show(entry));
    // A second conversation that the sync does not mention, to show that entries outside the
    // message keep their count.
    expect_null(show(note("m2", "c2")));
    auto before = updates();
    Json conversations = Json::array({{{"id", "c1"}, {"lastReadSeq", c.last_read}, {"unreadCount", c.unread}}});
    expect_null(call("sync_notification_unread",
                     {{"sessionId", "s1"}, {"conversations", conversations}, {"invalidMessageIds", Json::array()}}));
    // One sync sends one event, whether it removed the entry or just changed its count.
    EXPECT_EQ(updates(), before + 1) << c.last_read;
    auto list = listed();
    EXPECT_EQ(ids_of(list), c.kept ? (Ids{"m1", "m2"}) : (Ids{"m2"})) << c.last_read << " " << c.unread;
    if (c.kept) {
      EXPECT_EQ(list[0]["unreadCount"], c.unread) << c.last_read;
    }
    EXPECT_EQ(list.back()["unreadCount"], 1) << "an unlisted conversation is untouched";
  }

  // Invalid ids go even when their conversation is not listed; the later record of an id wins;
  // a foreign session changes nothing and sends nothing.
  start_session();
  for (const char* id : {"m1", "m2", "m3"}) expect_null(show(note(id, std::string("c") + id[1])));
  auto before = updates();
  expect_null(
      call("sync_notification_unread",
           {{"sessionId", "other"}, {"conversations", Json::array()}, {"invalidMessageIds", Json::array({"m1"})}}));
  EXPECT_EQ(updates(), before);
  // The first record alone would remove m2, as its unread count is 0. Since the second one
  // replaces it, m2 stays with a count of 4.
  Json conversations = Json::array({{{"id", "c2"}, {"lastReadSeq", "0"}, {"unreadCount", 0}},
                                    {{"id", "c2"}, {"lastReadSeq", "0"}, {"unreadCount", 4}}});
  expect_null(
      call("sync_notification_unread",
           {{"sessionId", "s1"}, {"conversations", conversations}, {"invalidMessageIds", Json::array({"m1"})}}));
  auto list = listed();
  EXPECT_EQ(ids_of(list), (Ids{"m2", "m3"}));
  EXPECT_EQ(list[0]["unreadCount"], 4);
}

TEST_F(NotificationTest, OpeningWakesTheWindowSendsTheEventAndDismissesTheConversation) {
  start_session();
  expect_null(show(note("m1", "c1")));
  expect_null(show(note("m2", "c2")));
  auto main = app->window("main");
  // Hidden and minimised together, so opening has to undo both before the window can take the
  // focus.
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(main->minimize());

  // The command is given a message id, and the conversation and session in the event come from the
  // listed entry with that id.
  expect_null(call("open_message_notification", {{"id", "m1"}}));
  EXPECT_TRUE(*main->is_visible());
  EXPECT_FALSE(*main->is_minimized());
  EXPECT_TRUE(*main->is_focused());
  for (const char* label : {"main", "message-notifications"})
    EXPECT_EQ(events(open_conversation_event, label),
              (std::vector<Json>{{{"conversationId", "c1"}, {"sessionId", "s1"}}}))
        << label;
  EXPECT_EQ(listed_ids(), (Ids{"m2"}));
  EXPECT_EQ(last_update_ids(), (Ids{"m2"}));

  // A queued entry cannot be opened.
  expect_null(call("set_notification_hovered", {{"hovered", true}}));
  expect_null(show(note("q3", "c3")));
  // Both the queued and the unknown id answer null without an event, so the reply does not tell
  // the page that nothing was opened.
  expect_null(call("open_message_notification", {{"id", "q3"}}));
  expect_null(call("open_message_notification", {{"id", "unknown"}}));
  EXPECT_EQ(events(open_conversation_event).size(), 1u);

  // A failed wake-up is the answer, and the entries stay.
  main->fail_next("show", "窗口不可用");
  EXPECT_EQ(call("open_message_notification", {{"id", "m2"}}).error, "窗口不可用");
  EXPECT_EQ(events(open_conversation_event).size(), 1u);
  EXPECT_EQ(listed_ids(), (Ids{"m2"}));
}

TEST_F(NotificationTest, SessionChangesEmptyTheListAndDismissals) {
  // Content is hidden from the start because the last checks of this test depend on that setting
  // outliving the session.
  start_session("s1", true);
  expect_null(show(note("m1", "c1")));
  expect_null(show(note("m2", "c2")));

  auto before = updates();
  expect_null(call("dismiss_conversation_notifications", {{"conversationId", "c1"}, {"sessionId", "other"}}));
  expect_null(call("clear_notification_session", {{"sessionId", "other"}}));
  EXPECT_EQ(updates(), before) << "foreign sessions change nothing";
  EXPECT_EQ(listed_ids(), (Ids{"m1", "m2"}));

  // Contrast with the foreign session above: dismissing by id sends the list even when nothing was
  // removed, while a session mismatch stops the command before any event.
  expect_null(call("dismiss_message_notification", {{"id", "unknown"}}));
  EXPECT_EQ(updates(), before + 1) << "an unknown id still sends the list";
  EXPECT_EQ(last_update_ids(), (Ids{"m1", "m2"}));
  expect_null(call("dismiss_message_notification", {{"id", "m2"}}));
  expect_null(call("dismiss_conversation_notifications", {{"conversationId", "c1"}, {"sessionId", "s1"}}));
  EXPECT_TRUE(listed_ids().empty());

  expect_null(show(note("m3", "c3")));
  // Clearing announces an empty array, so pages drop what they show without having to ask for the
  // list.
  expect_null(call("clear_notification_session", {{"sessionId", "s1"}}));
  EXPECT_EQ(events(notifications_updated_event).back(), Json::array());
  EXPECT_TRUE(listed_ids().empty());
  expect_null(show(note("m4", "c4")));
  EXPECT_TRUE(listed_ids().empty()) << "the session is over";

  // hide_content survives the clear; an empty session id matches an empty session elsewhere.
  auto cleared = updates();
  // After the clear the stored session id is empty, so "" matches it. Hiding is still on, which
  // makes true no change and false a change that sends one event.
  expect_null(call("set_notification_privacy", {{"sessionId", ""}, {"hideContent", true}}));
  EXPECT_EQ(updates(), cleared) << "still hidden";
  expect_null(call("set_notification_privacy", {{"sessionId", ""}, {"hideContent", false}}));
  EXPECT_EQ(updates(), cleared + 1);
}

TEST_F(NotificationTest, ToastClickOpensTheConversationOfTheCurrentSessionOnly) {
  start_session();
  expect_null(show(note("m1", "c1")));
  auto main = app->window("main");
  ASSERT_TRUE(main->hide());

  // The system calls the listener on a thread of its own.
  std::thread([&] { EXPECT_TRUE(toasts->activate(0, "some-button", "typed")); }).join();
  EXPECT_TRUE(*main->is_visible());
  EXPECT_TRUE(*main->is_focused());
  EXPECT_EQ(events(open_conversation_event), (std::vector<Json>{{{"conversationId", "c1"}, {"sessionId", "s1"}}}));
  EXPECT_EQ(listed_ids(), (Ids{"m1"})) << "the click leaves the entry to the page";

  // Activations that carry nothing usable are ignored silently.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(toasts->activate_without_data(0));
  auto plugin = platform::plugin_handle(*app);
  // Both ids must be present and be strings. The cases leave out one or both, or replace one with
  // a number or null.
  for (auto extra : std::vector<std::map<std::string, Json>>{{},
                                                             {{"sessionId", "s1"}},
                                                             {{"conversationId", 1}, {"sessionId", "s1"}},
                                                             {{"conversationId", "c1"}},
                                                             {{"conversationId", "c1"}, {"sessionId", nullptr}}})
    plugin->activate({"default", std::nullopt, platform::Toast{"t", "b", extra}});
  // A toast of an earlier session does nothing and prints nothing.
  start_session("s2");
  // The first toast still carries s1 while the current session is s2, so the click is dropped
  // before the window is woken or an event is sent.
  ASSERT_TRUE(toasts->activate(0));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(events(open_conversation_event).size(), 1u);

  // A failure that cannot reach the page goes to standard error.
  expect_null(show(note("m2", "c2", "s2")));
  main->fail_next("set_focus", "无法聚焦");
  ::testing::internal::CaptureStderr();
  // A click has no command reply to carry the error, so the text is printed with a prefix.
  // Focusing fails before the event is sent, and the count of opened conversations stays at 1.
  ASSERT_TRUE(toasts->activate(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "打开系统通知会话失败：无法聚焦\n");
  EXPECT_EQ(events(open_conversation_event).size(), 1u);
}

// An exception that passes through a held lock may leave the state half changed, so later commands
// get an error instead of reading it.
TEST(NotificationState, AHolderThatFailsPoisonsTheLockForGood) {
  NotificationState state;
  ASSERT_TRUE(message_notifications(state));
  try {
    auto held = state.lock();
    ASSERT_TRUE(held);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  // Two rounds show that reporting the error does not clear the poisoned mark.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(message_notifications(state).message(), poisoned_lock_text);
}

TEST(NotificationRecords, WritersAndDisplayCopies) {
  // The final 9 is the arrival number, which orders entries inside the state. It is missing from
  // the JSON below and comes back as 0 when a record is read.
  MessageNotification entry{"m", "c", "s", "t", "正文", 0, std::nullopt, 9};
  EXPECT_EQ(message_notification_json(entry).dump(),
            R"({"id":"m","conversationId":"c","sessionId":"s","title":"t","body":"正文","unreadCount":0,)"
            R"("messageSeq":null})");
  entry.message_seq = "18446744073709551615";
  // The largest 64-bit value must be written as an exact integer; a conversion to double would
  // round it. The sequence holds the same digits but stays a string.
  entry.unread_count = UINT64_MAX;
  auto written = message_notification_json(entry);
  EXPECT_EQ(written.dump(), R"({"id":"m","conversationId":"c","sessionId":"s","title":"t","body":"正文",)"
                            R"("unreadCount":18446744073709551615,"messageSeq":"18446744073709551615"})");
  EXPECT_EQ(*read_message_notification(written),
            (MessageNotification{"m", "c", "s", "t", "正文", UINT64_MAX, "18446744073709551615", 0}))
      << "what is written reads back, without the arrival";
  EXPECT_EQ(open_conversation_event_json({"c", "s"}).dump(), R"({"conversationId":"c","sessionId":"s"})");
  EXPECT_EQ(message_notifications_json({}).dump(), "[]");

  struct Case {
    std::uint64_t unread;
    bool hide;
    std::string body;
  };
  // One entry serves all three cases, and the last still finds the real body, so the display copy
  // does not alter its source. With a count of 0 the text says 1 while the field stays 0.
  for (const auto& c : {Case{0, true, "收到了1条消息"}, Case{7, true, "收到了7条消息"}, Case{7, false, "正文"}}) {
    entry.unread_count = c.unread;
    auto copy = notification_display_copy(entry, c.hide);
    EXPECT_EQ(copy.body, c.body);
    EXPECT_EQ(copy.unread_count, c.unread);
    EXPECT_EQ(copy.title, "t");
  }

  // One leading plus is accepted, then digits alone up to 2^64 - 1. The next value gives no result
  // instead of wrapping to 0, and signs without digits, spaces and exponents are refused.
  const std::pair<const char*, std::optional<std::uint64_t>> decimals[] = {
      {"0", 0},
      {"+12", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"++1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, value] : decimals) EXPECT_EQ(parse_unsigned_decimal(text), value) << text;
}

}  // namespace
}  // namespace quorvin::shell
