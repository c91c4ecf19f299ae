// The dispatcher on the headless platform: exact matching, the gate per window, the reply
// forms, exactly one reply on every path, and asynchronous commands.

#include <gmock/gmock.h>

#include <condition_variable>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

// A call handed straight to the dispatcher, with a responder that counts its replies.
struct DirectCall {
  // Owned by both the DirectCall and the responder's callback, so a reply that comes from a task
  // after the test has moved on still writes into live memory. The mutex guards replies and
  // thread, which the callback writes on whichever thread answers.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<platform::CommandReply> replies;
    std::thread::id thread;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // Kept as the transport keeps its own: the call's copy alone going away would answer.
  platform::Responder held;

  // The app is only pointed to, so it must outlive the call and any task that takes it over.
  platform::CommandInvocation invocation(platform::App& app, std::string command, Json payload) {
    platform::CommandInvocation call;
    call.command = std::move(command);
    call.app = &app;
    call.payload = std::move(payload);
    call.responder = platform::Responder([shared = shared](platform::CommandReply reply, const auto&) {
      std::lock_guard lock(shared->mutex);
      shared->replies.push_back(std::move(reply));
      shared->thread = std::this_thread::get_id();
      shared->done.notify_all();
    });
    held = call.responder;
    return call;
  }
  // Returns a copy of the replies as soon as there is one, or after five seconds with whatever is
  // there, so a timeout shows as an empty vector. Nothing removes replies, so a later call returns
  // at once with the list as it stands.
  std::vector<platform::CommandReply> wait() {
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, std::chrono::seconds(5), [&] { return !shared->replies.empty(); });
    return shared->replies;
  }
};

TEST_F(DispatchTest, NamesMatchExactly) {
  for (const char* name : {"Clipboard_text", "clipboard_text ", " clipboard_text", "clipboard", "cache_messages",
                           "cached_messages", "delete_cached_messages", "window.minimize", ""}) {
    DirectCall direct;
    EXPECT_FALSE(dispatch_with(*table, direct.invocation(*app, name, Json::object()))) << name;
    // The refused invocation is already destroyed here; with held still alive, an empty list shows
    // that dispatch_with itself sent nothing.
    EXPECT_TRUE(direct.shared->replies.empty()) << name;
  }
  // Refused by the gate first; past it, the transport answers the not-found text.
  EXPECT_EQ(call("Clipboard_text", Json::object()).error, "Command Clipboard_text not allowed by ACL");
  // The text quotes the name as it came: its own trailing space and the one before "not" make two
  // spaces.
  EXPECT_EQ(call("clipboard_text ", Json::object()).error, "Command clipboard_text  not allowed by ACL");
  platform::AppBuilder builder;
  builder.invoke_handler(dispatch_command);
  // Lets an unknown name past the gate, so that dispatch_command gets to return false and the
  // transport has to supply the reply. A refusal by the gate would hide that path.
  struct OpenGate : platform::CommandGate {
    bool allows(std::string_view, std::string_view) const override { return true; }
  };
  platform::AppSettings settings;
  settings.gate = std::make_shared<OpenGate>();
  platform::headless::HeadlessApp open(std::move(builder), std::move(settings), {});
  platform::WindowBuilder main;
  main.config.label = "main";
  ASSERT_TRUE(open.window_build(main));
  EXPECT_EQ(decode(open.window("main")->invoke("cache_messages", Json::object())).error,
            "Command cache_messages not found");
}

TEST_F(DispatchTest, GateRefusesPerWindow) {
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "message_notifications", false},
      {"message-notifications", "message_notifications", true},
      {"main", "cache_messages", false},
      {"message-notifications", "cache_messages", false},
      {"main", "cached_messages", false},
      {"message-notifications", "cached_messages", false},
      {"main", "delete_cached_messages", false},
      {"message-notifications", "delete_cached_messages", false},
      {"message-notifications", "dismiss_conversation_notifications", false},
      {"message-notifications", "show_message_notification", false},
      {"message-notifications", "sync_notification_unread", false},
      {"main", "show_message_notification", true},
      {"main", "no_such_command", false},
      {"message-notifications", "window.minimize", false},
      {"message-notifications", "event.listen", true},
      {"main", "window.minimize", true},
      {"main", "event.emit", false},
  };
  auto refusal = [](const std::string& command) { return "Command " + command + " not allowed by ACL"; };
  for (const auto& c : cases) {
    // An allowed command may still answer with some other error, such as a missing argument, so
    // the rows are checked against the refusal text alone rather than for success.
    auto reply = call(c.command, Json{{"event", "x"}}, c.window);
    if (c.allowed)
      EXPECT_NE(reply.error, refusal(c.command)) << c.window << " " << c.command;
    else
      EXPECT_EQ(reply.error, refusal(c.command)) << c.window << " " << c.command;
  }
  // Every command: the pop-up's own from the pop-up only, all others from window "main" only.
  const std::set<std::string> popup_only = {"dismiss_message_notification", "message_notifications",
                                            "open_message_notification", "set_notification_hovered"};
  for (const auto& entry : table->entries()) {
    for (const std::string label : {"main", "message-notifications"}) {
      // True when both sides agree. A pop-up command from the pop-up gives true == true and
      // another command from "main" gives false == false; clipboard_text from the pop-up gives
      // false == true, so it must be refused.
      bool allowed = popup_only.contains(entry->name) == (label == "message-notifications");
      auto reply = call(entry->name, Json::object(), label);
      EXPECT_EQ(reply.error == refusal(entry->name), !allowed) << label << " " << entry->name;
    }
  }
}

TEST_F(DispatchTest, ReplyForms) {
  table->replace(bind(commands::clipboard_text, [](platform::App&) -> Result<std::string> {
    // The literal is split because a hex escape takes in every hex digit that follows: written
    // together, \xffb would be read as one escape too large for a char.
    return std::string(
        "a\xff"
        "b");
  }));
  table->replace(bind(commands::clipboard_image, [](platform::App&) -> Result<Bytes> { return Bytes{}; }));
  table->replace(bind(commands::load_login_credential,
                      []() -> Result<std::optional<std::string>> { return std::optional<std::string>(); }));
  table->replace(bind(commands::copy_text_to_clipboard,
                      [](platform::App&, std::string text) -> Result<void> { return make_error("复制失败：" + text); }));
  // The top of the range: a double holds every whole number exactly only up to 2^53, so a reply
  // that passed through one would come back rounded.
  table->replace(
      bind(commands::attachment_cache_size, [](platform::App&) -> Result<std::uint64_t> { return UINT64_MAX; }));
  table->replace(bind(commands::cached_file_exists,
                      [](platform::App&, std::string, std::string) -> Result<bool> { return false; }));

  auto text = call("clipboard_text", Json::object());
  EXPECT_EQ(text.kind, "json");
  EXPECT_EQ(text.value,
            "a\xEF\xBF\xBD"
            "b")
      << "invalid UTF-8 is replaced, the reply still arrives";
  auto image = call("clipboard_image", Json::object());
  EXPECT_EQ(image.kind, "bytes");
  EXPECT_TRUE(image.bytes.empty());
  EXPECT_EQ(call("load_login_credential", Json::object()).value, nullptr);
  auto failed = call("copy_text_to_clipboard", Json{{"text", "x"}});
  EXPECT_EQ(failed.kind, "error");
  EXPECT_EQ(failed.error, "复制失败：x");
  EXPECT_EQ(call("attachment_cache_size", Json::object()).value, UINT64_MAX);
  EXPECT_EQ(call("cached_file_exists", Json{{"userId", "u"}, {"fileId", "f"}}).value, false);
  auto aborted = call("abort_download_file", Json{{"token", "t"}});
  EXPECT_EQ(aborted.kind, "json");
  EXPECT_TRUE(aborted.value.is_null()) << "an unknown token is no error";
}

TEST_F(DispatchTest, ExactlyOneReplyOnEveryPath) {
  table->replace(
      bind(commands::clipboard_text, [](platform::App&) -> Result<std::string> { throw std::runtime_error("剪贴板不可用"); }));
  // An int is not a std::exception, so this takes the catch-all in run_guarded and gets the fixed
  // text instead of one of its own.
  table->replace(bind(commands::clipboard_image, [](platform::App&) -> Result<Bytes> { throw 42; }));
  table->replace(bind(commands::attachment_cache_size,
                      [](platform::App&) -> Result<std::uint64_t> { throw std::runtime_error("异步失败"); }));
  table->replace(bind(commands::clear_attachment_cache, [](platform::App&) -> Result<void> { return success(); }));
  struct Case {
    const char* command;
    Json payload;
    std::string expected_error;  // empty: success
  };
  // The rows end a call in different ways: a body that throws, one that succeeds, arguments that
  // are missing or of the wrong type, and a URL whose scheme is refused.
  const Case cases[] = {
      {"clipboard_text", Json::object(), "剪贴板不可用"},
      {"clipboard_image", Json::object(), "命令执行失败"},
      {"attachment_cache_size", Json::object(), "异步失败"},
      {"clear_attachment_cache", Json::object(), ""},
      {"copy_text_to_clipboard", Json::object(),
       R"(invalid args `text` for command `copy_text_to_clipboard`: missing required key `text`)"},
      {"open_web_url", Json{{"url", 1}},
       R"(invalid args `url` for command `open_web_url`: invalid type: integer `1`, expected a string)"},
      {"open_web_url", Json{{"url", "mailto:a@example.com"}}, "仅支持打开 HTTP/HTTPS 网页链接"},
  };
  for (const auto& c : cases) {
    DirectCall direct;
    ASSERT_TRUE(dispatch_with(*table, direct.invocation(*app, c.command, c.payload))) << c.command;
    auto replies = direct.wait();
    // wait returns at the first reply, so a duplicate could still be on its way; the pause gives
    // it 5 ms to land before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    replies = direct.wait();
    ASSERT_EQ(replies.size(), 1u) << c.command;
    if (c.expected_error.empty()) {
      EXPECT_EQ(replies[0].kind, platform::CommandReply::Kind::json) << c.command;
    } else {
      EXPECT_EQ(replies[0].kind, platform::CommandReply::Kind::error) << c.command;
      EXPECT_EQ(replies[0].error, c.expected_error) << c.command;
    }
  }
  // The same through the transport: a thrown body still answers the page.
  EXPECT_EQ(call("clipboard_text", Json::object()).error, "剪贴板不可用");
  EXPECT_EQ(call("attachment_cache_size", Json::object()).error, "异步失败");
}

TEST_F(DispatchTest, AsyncArgumentErrorArrivesFromTheTask) {
  std::atomic<bool> ran = false;
  table->replace(bind(commands::open_web_url, [&](platform::App&, std::string) -> Result<void> {
    ran = true;
    return success();
  }));
  DirectCall direct;
  // True means only that the name matched. The arguments are read inside the task, so the misnamed
  // key "link" surfaces as an error reply and not as a false return.
  ASSERT_TRUE(dispatch_with(*table, direct.invocation(*app, "open_web_url", Json{{"link", "x"}})));
  auto replies = direct.wait();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].error, R"(invalid args `url` for command `open_web_url`: missing required key `url`)");
  EXPECT_NE(direct.shared->thread, std::this_thread::get_id()) << "the rejection comes from the task";
  EXPECT_FALSE(ran);
}

TEST_F(DispatchTest, AsyncCallsRunSideBySideAndAnswerOutOfOrder) {
  // The first call waits until the second has answered.
  std::mutex mutex;
  std::condition_variable second_done;
  bool released = false;
  table->replace(bind(commands::open_web_url, [&](platform::App&, std::string url) -> Result<void> {
    // Only the call with url "first" blocks. Were the tasks run one after another, "second" would
    // sit behind it until the first gave up after five seconds with "timed out".
    if (url == "first") {
      std::unique_lock lock(mutex);
      if (!second_done.wait_for(lock, std::chrono::seconds(5), [&] { return released; }))
        return make_error("timed out");
      return success();
    }
    return make_error("second");
  }));
  DirectCall first, second;
  ASSERT_TRUE(dispatch_with(*table, first.invocation(*app, "open_web_url", Json{{"url", "first"}})));
  ASSERT_TRUE(dispatch_with(*table, second.invocation(*app, "open_web_url", Json{{"url", "second"}})));
  // If no reply came in time the vector is empty, and at(0) throws, which fails the test instead
  // of reading past the end.
  EXPECT_EQ(second.wait().at(0).error, "second");
  EXPECT_TRUE(first.shared->replies.empty());
  {
    std::lock_guard lock(mutex);
    // Set under the mutex that the waiting body holds while it tests released, so the change
    // cannot fall between that test and its going to sleep and be missed.
    released = true;
  }
  second_done.notify_all();
  EXPECT_EQ(first.wait().at(0).kind, platform::CommandReply::Kind::json);
}

TEST_F(DispatchTest, ProgressChannelMessagesPrecedeTheReply) {
  // The updater's state is not registered here; a test declaration with the same name and
  // only the channel exercises the channel argument.
  constexpr auto download = declare<CommandMode::async, ReplyKind::null>("update_download", commands::on_progress);
  table->replace(bind(download, [](platform::Channel channel) -> Result<void> {
    // All three sends happen before the body returns, and the reply is made from its return value,
    // so messages 0, 1 and 2 precede it.
    for (int i = 0; i < 3; ++i) channel.send(Json{{"downloaded", i}});
    return success();
  }));
  auto reply = call("update_download", Json{{"onProgress", "__QUORVIN_CHANNEL__:7"}});
  EXPECT_EQ(reply.kind, "json");
  // The 7 is the id from the argument's text, and the 3 matches the three sends, which the scripts
  // below number from 0 to 2.
  EXPECT_EQ(reply.channels, "7:3");
  auto scripts = window()->scripts();
  ASSERT_EQ(scripts.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_THAT(scripts[i], ::testing::HasSubstr(".channel(7," + std::to_string(i) +
                                                 ",{\"downloaded\":" + std::to_string(i) + "})"));
  // A bare 7 lacks the prefix used above, so it is a present but invalid value, unlike the absent
  // key in the next call.
  EXPECT_THAT(call("update_download", Json{{"onProgress", "7"}}).error,
              ::testing::StartsWith("invalid args `onProgress` for command `update_download`: invalid channel value"));
  EXPECT_EQ(call("update_download", Json::object()).error,
            R"(invalid args `onProgress` for command `update_download`: missing required key `onProgress`)");
  // Raw bytes have no keys to look up, so the error names the payload's form instead of reporting
  // a missing key.
  EXPECT_EQ(
      call_raw("update_download", Bytes{1}).error,
      R"(invalid args `onProgress` for command `update_download`: the call carried raw bytes, not a JSON object with key `onProgress`)");
}

}  // namespace
}  // namespace quorvin::shell::testing
