// The shortcut capture's event record and the parking of its image for the inbox.

#include "capture/screenshot_event.hpp"

#include <gtest/gtest.h>

namespace quorvin::capture {
namespace {

using platform::Json;

// The expected strings pin the key order as well as the values. An absent error still produces its
// key, with null as the value.
TEST(ScreenshotEvents, JsonFormInItsKeyOrder) {
  auto started = screenshot_started_event("1", ScreenshotInbox{"inbox-1", "c1"});
  EXPECT_EQ(Json(started).dump(),
            R"({"id":"1","token":"inbox-1","conversationId":"c1","hasImage":false,"error":null})");
  auto finished = started;
  finished.has_image = true;
  finished.error = "无法创建截屏临时目录";
  EXPECT_EQ(Json(finished).dump(),
            R"({"id":"1","token":"inbox-1","conversationId":"c1","hasImage":true,"error":"无法创建截屏临时目录"})");
}

// Each refused case breaks exactly one condition: the window flag, the conversation id, the token,
// or the presence of an inbox.
TEST(PendingScreenshots, ParkedOnlyForTheInboxStillRegisteredWhileTheWindowIsShown) {
  const ScreenshotInbox inbox{"inbox-1", "c1"};
  const platform::Bytes png{0x89, 'P', 'N', 'G'};
  struct Case {
    const char* name;
    std::optional<ScreenshotInbox> current;  // the state's inbox when the capture ends
    bool window_shown;
    bool parked;
  };
  const Case cases[] = {
      {"same inbox, window shown", inbox, true, true},
      {"same inbox, window away", inbox, false, false},
      {"switched to another conversation", ScreenshotInbox{"inbox-1", "c2"}, true, false},
      {"registered again under another token", ScreenshotInbox{"inbox-2", "c1"}, true, false},
      {"inbox cleared", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenshotRouteState state;
    // A capture with id 1 waits before every case, so the id alone tells the outcome afterwards: 2
    // after a parking, 1 after a refusal.
    const PendingScreenshot earlier{"1", c.current ? c.current->token : "x", "c1", platform::Bytes{1}};
    {
      // The block releases the guard before the call under test, because park_pending_screenshot
      // takes the same lock itself.
      auto guard = state.route().lock();
      (*guard.value())->inbox = c.current;
      (*guard.value())->pending = earlier;
    }
    EXPECT_EQ(park_pending_screenshot(state, inbox, "2", png, c.window_shown), c.parked);
    auto guard = state.route().lock();
    const auto& pending = (*guard.value())->pending;
    ASSERT_TRUE(pending);
    if (c.parked) {
      EXPECT_EQ(pending->id, "2") << "replaces the earlier one";
      EXPECT_EQ(pending->token, "inbox-1");
      EXPECT_EQ(pending->conversation_id, "c1");
      EXPECT_EQ(pending->png, png);
    } else {
      EXPECT_EQ(pending->id, "1") << "the earlier one stays";
    }
  }
}

TEST(PendingScreenshots, PoisonedStateParksNothing) {
  ScreenshotRouteState state;
  const ScreenshotInbox inbox{"inbox-1", "c1"};
  // With the inbox registered and the window flag true, the poisoned lock is the one reason left
  // to refuse.
  ASSERT_TRUE(set_screenshot_inbox(state, inbox.token, inbox.conversation_id));
  state.route().poison();
  EXPECT_FALSE(park_pending_screenshot(state, inbox, "1", platform::Bytes{1}, true));
  // The guard is built directly because lock() yields none on a poisoned state, and the fields
  // still have to be read.
  platform::Poisonable<ScreenshotRoute>::Guard guard(state.route());
  EXPECT_FALSE(guard->pending);
}

}  // namespace
}  // namespace quorvin::capture
