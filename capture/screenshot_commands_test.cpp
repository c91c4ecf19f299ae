// The screenshot access, inbox and pending-capture commands through the page transport and
// the dispatcher, against the state the fixture registers.

#include <algorithm>

#include "capture/screenshot_event.hpp"
#include "capture/screenshot_route.hpp"
#include "shell/command_list.hpp"
#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

using capture::ScreenshotRouteState;

// Sends the access, inbox and pending-capture commands as page calls and checks each reply against
// the route state. route() and park() touch that state directly under its lock, while take() goes
// through call(), so a test can set up a situation without the commands and still see what a page
// would get. A refused take answers with empty bytes rather than an error, which is why tests also
// look at the pending capture to tell a kept image from one handed out.
class ScreenshotCommands : public DispatchTest {
 protected:
  ScreenshotRouteState& state() { return *app->state<ScreenshotRouteState>(); }
  // Returns a copy made while the guard is held; the lock is gone by the time a test looks at the
  // fields or sends its next command.
  capture::ScreenshotRoute route() {
    auto guard = state().route().lock();
    return **guard.value();
  }
  // Writes the pending capture straight into the route, skipping the window check that
  // park_pending_screenshot makes, and replaces one already there.
  void park(std::string id, std::string token, std::string conversation, Bytes png) {
    auto guard = state().route().lock();
    (*guard.value())->pending =
        capture::PendingScreenshot{std::move(id), std::move(token), std::move(conversation), std::move(png)};
  }
  PageReply take(const std::string& id, const std::string& token) {
    return call("take_pending_screenshot", Json{{"id", id}, {"token", token}});
  }

  // Not empty, so an image handed out can't be mistaken for the empty reply of a refusal.
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
};

TEST_F(ScreenshotCommands, AccessReplies) {
  struct Case {
    const char* name;
    Json payload;
    std::string expected_error;  // empty: a null reply
    bool expected_unlocked;
    // Moves only when access really changes: the grant gives 1, the withdrawal gives 2, and
    // refused, foreign or repeated calls leave it alone.
    std::uint64_t expected_generation;
    bool ends_microphone;  // withdrawing the access (a lock, no session) ends window main's hold of the microphone
  };
  // One sequence: each case starts where the previous one left the state.
  const Case cases[] = {
      {"grant", Json{{"token", "s1"}, {"unlocked", true}}, "", true, 1, false},
      {"token missing with unlocked true", Json{{"unlocked", true}}, "截屏许可缺少登录会话", true, 1, false},
      {"token null with unlocked true", Json{{"token", nullptr}, {"unlocked", true}}, "截屏许可缺少登录会话", true, 1, false},
      {"unlocked missing", Json{{"token", "s1"}}, "invalid args `unlocked` for command `set_screenshot_access`: missing required key `unlocked`", true, 1, false},
      {"revocation of another session", Json{{"token", "s0"}, {"unlocked", false}}, "", true, 1, false},
      {"token missing with unlocked false withdraws", Json{{"unlocked", false}}, "", false, 2, true},
      {"second withdrawal", Json{{"token", nullptr}, {"unlocked", false}}, "", false, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The operations list keeps growing across the cases, so only the difference around the call
    // counts: the last case finds one entry before and one after, hence 0.
    auto ended = std::ranges::count(app->operations(), std::string("main.end_microphone_capture"));
    auto reply = call("set_screenshot_access", c.payload);
    EXPECT_EQ(std::ranges::count(app->operations(), std::string("main.end_microphone_capture")) - ended,
              c.ends_microphone ? 1 : 0);
    if (c.expected_error.empty()) {
      EXPECT_EQ(reply.kind, "json") << reply.error;
      EXPECT_EQ(reply.value, nullptr);
    } else {
      EXPECT_EQ(reply.kind, "error");
      EXPECT_EQ(reply.error, c.expected_error);
    }
    // Checked after error replies too, since a refused payload must leave the previous case's
    // grant and generation in place.
    EXPECT_EQ(route().unlocked, c.expected_unlocked);
    EXPECT_EQ(route().access_generation, c.expected_generation);
  }
}

TEST_F(ScreenshotCommands, InboxRepliesAndArguments) {
  EXPECT_EQ(call("set_screenshot_inbox", Json{{"token", "inbox-1"}, {"conversationId", "c1"}}).value, nullptr);
  EXPECT_EQ(route().inbox, (capture::ScreenshotInbox{"inbox-1", "c1"}));
  // The conversation differs from the stored one, so a body that ran despite the bad token would
  // show up as "c2" in the route.
  auto wrong = call("set_screenshot_inbox", Json{{"token", 7}, {"conversationId", "c2"}});
  EXPECT_EQ(wrong.kind, "error");
  EXPECT_EQ(route().inbox, (capture::ScreenshotInbox{"inbox-1", "c1"})) << "an argument error runs no body";
  // Without a conversation the call asks to clear the inbox, which takes effect only for the token
  // that registered it.
  EXPECT_EQ(call("set_screenshot_inbox", Json{{"token", "inbox-2"}}).value, nullptr);
  EXPECT_TRUE(route().inbox) << "another token does not clear it";
  // An explicit null also clears, this time with the matching token.
  EXPECT_EQ(call("set_screenshot_inbox", Json{{"token", "inbox-1"}, {"conversationId", nullptr}}).value, nullptr);
  EXPECT_FALSE(route().inbox);
}

TEST_F(ScreenshotCommands, PendingCaptureIsHandedOutOnceToItsInbox) {
  ASSERT_EQ(call("set_screenshot_inbox", Json{{"token", "inbox-1"}, {"conversationId", "c1"}}).kind, "json");
  park("3", "inbox-1", "c1", png);
  struct Case {
    const char* id;
    const char* token;
  };
  // Near misses: another id, another token, an id with a trailing space (ids are matched exactly,
  // not trimmed or read as numbers), and an empty pair.
  for (const auto& c : {Case{"2", "inbox-1"}, Case{"3", "inbox-2"}, Case{"3 ", "inbox-1"}, Case{"", ""}}) {
    auto reply = take(c.id, c.token);
    EXPECT_EQ(reply.kind, "bytes") << c.id << "/" << c.token;
    EXPECT_TRUE(reply.bytes.empty()) << c.id << "/" << c.token;
  }
  ASSERT_TRUE(route().pending) << "a wrong id or token leaves the capture where it is";
  auto taken = take("3", "inbox-1");
  EXPECT_EQ(taken.kind, "bytes");
  EXPECT_EQ(taken.bytes, png);
  EXPECT_FALSE(route().pending);
  // The right pair again: the first take removed the capture, so it now gets the same empty reply
  // as a wrong one.
  auto again = take("3", "inbox-1");
  EXPECT_EQ(again.kind, "bytes");
  EXPECT_TRUE(again.bytes.empty());
}

TEST_F(ScreenshotCommands, PendingCaptureWaitsWhileTheWindowIsAway) {
  ASSERT_EQ(call("set_screenshot_inbox", Json{{"token", "inbox-1"}, {"conversationId", "c1"}}).kind, "json");
  park("1", "inbox-1", "c1", png);
  auto main = window();
  // Fixes the starting point, so the successful take at the end proves that an unfocused window is
  // enough.
  ASSERT_FALSE(*main->is_focused()) << "the focus is not required";

  ASSERT_TRUE(main->minimize());
  EXPECT_TRUE(take("1", "inbox-1").bytes.empty());
  // Restored before hiding, so that being hidden is the only reason for the next refusal.
  ASSERT_TRUE(main->unminimize());
  ASSERT_TRUE(main->hide());
  EXPECT_TRUE(take("1", "inbox-1").bytes.empty());
  ASSERT_TRUE(main->show());
  // The window is visible and restored here, so the failed query alone causes the refusal; the
  // next take succeeds without any change to the window.
  main->fail_next("is_minimized", "no answer");
  EXPECT_TRUE(take("1", "inbox-1").bytes.empty()) << "a failed query counts as minimised";
  ASSERT_TRUE(route().pending);

  EXPECT_EQ(take("1", "inbox-1").bytes, png);
  EXPECT_TRUE(take("1", "inbox-1").bytes.empty());
}

TEST_F(ScreenshotCommands, ParkedCaptureReachesItsInboxThroughTakePending) {
  ASSERT_EQ(call("set_screenshot_inbox", Json{{"token", "inbox-1"}, {"conversationId", "c1"}}).kind, "json");
  const capture::ScreenshotInbox inbox{"inbox-1", "c1"};
  ASSERT_TRUE(window()->hide());
  // Here the hidden window is refused when the image is parked, not when it is taken.
  EXPECT_FALSE(capture::park_pending_screenshot(*app, state(), inbox, "4", png)) << "window hidden: nothing parked";
  ASSERT_TRUE(window()->show());
  EXPECT_TRUE(capture::park_pending_screenshot(*app, state(), inbox, "4", png));
  EXPECT_EQ(take("4", "inbox-1").bytes, png);
  EXPECT_TRUE(take("4", "inbox-1").bytes.empty());

  // Re-registering the same inbox drops a capture that was waiting for it.
  EXPECT_TRUE(capture::park_pending_screenshot(*app, state(), inbox, "5", png));
  // Token and conversation are both unchanged, yet the registration still empties the pending
  // slot.
  ASSERT_EQ(call("set_screenshot_inbox", Json{{"token", "inbox-1"}, {"conversationId", "c1"}}).kind, "json");
  EXPECT_TRUE(take("5", "inbox-1").bytes.empty());
}

TEST_F(ScreenshotCommands, PendingCaptureNeedsTheInboxItWasMadeFor) {
  const struct {
    const char* name;
    std::optional<capture::ScreenshotInbox> inbox;
  } cases[] = {
      {"no inbox", std::nullopt},
      {"inbox of another conversation", capture::ScreenshotInbox{"inbox-1", "c2"}},
      {"inbox of another registration", capture::ScreenshotInbox{"inbox-2", "c1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block ends the guard before take() sends a command that works on the same route.
      auto guard = state().route().lock();
      (*guard.value())->inbox = c.inbox;
      (*guard.value())->pending = capture::PendingScreenshot{"1", "inbox-1", "c1", png};
    }
    // Id and token match the parked capture in each case, so the refusal can come only from the
    // registered inbox; with "c2" even the inbox token matches and just the conversation differs.
    EXPECT_TRUE(take("1", "inbox-1").bytes.empty());
    EXPECT_TRUE(route().pending);
  }
}

TEST_F(ScreenshotCommands, PoisonedStateAnswersTheRestartText) {
  // The payloads below are well formed, so the error comes from the state and not from argument
  // checks.
  state().route().poison();
  const std::pair<const char*, Json> calls[] = {
      {"set_screenshot_access", Json{{"token", "s1"}, {"unlocked", true}}},
      {"set_screenshot_inbox", Json{{"token", "inbox-1"}, {"conversationId", "c1"}}},
      {"take_pending_screenshot", Json{{"id", "1"}, {"token", "inbox-1"}}},
  };
  for (const auto& [command, payload] : calls) {
    auto reply = call(command, payload);
    EXPECT_EQ(reply.kind, "error") << command;
    EXPECT_EQ(reply.error, "截屏状态异常，请重启桌面端") << command;
  }
}

TEST_F(ScreenshotCommands, AccessGenerationAndAttentionOfTheApp) {
  EXPECT_EQ(capture::screenshot_access_generation(*app).message(), "请先登录并解锁应用后再截屏");
  ASSERT_EQ(call("set_screenshot_access", Json{{"token", "s1"}, {"unlocked", true}}).kind, "json");
  EXPECT_EQ(*capture::screenshot_access_generation(*app), 1u);

  auto main = window();
  // The second argument says whether focus is required; the window starts out visible but
  // unfocused, so the two calls differ.
  EXPECT_TRUE(capture::main_window_attentive(*app, false));
  EXPECT_FALSE(capture::main_window_attentive(*app, true)) << "not focused";
  ASSERT_TRUE(main->set_focus());
  EXPECT_TRUE(capture::main_window_attentive(*app, true));
  // Minimised counts as inattentive even when focus isn't asked for.
  ASSERT_TRUE(main->minimize());
  EXPECT_FALSE(capture::main_window_attentive(*app, false));
  // Comes last because the window is gone afterwards.
  ASSERT_TRUE(main->close());
  EXPECT_FALSE(capture::main_window_attentive(*app, false)) << "no window main";
}

}  // namespace
}  // namespace quorvin::shell::testing
