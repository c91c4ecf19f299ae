// The screenshot grant, inbox and pending capture as state transitions, without a window.

#include "capture/screenshot_route.hpp"

#include <gtest/gtest.h>

namespace quorvin::capture {
namespace {

using Token = std::optional<std::string>;

// Returns a copy and releases the lock on return, so a test can go on calling commands while it
// inspects the fields. The state must not be poisoned.
ScreenshotRoute snapshot(ScreenshotRouteState& state) {
  auto guard = state.route().lock();
  EXPECT_TRUE(guard);
  return **guard.value();
}

// Replaces all the fields at once, so a case can start from a locked grant at generation 5 without
// replaying the commands that lead there.
void put(ScreenshotRouteState& state, ScreenshotRoute route) {
  auto guard = state.route().lock();
  **guard.value() = std::move(route);
}

// Token and conversation id come from the inbox, so the capture belongs to it in the sense
// take_pending_screenshot checks.
PendingScreenshot pending_for(const ScreenshotInbox& inbox, std::string id = "1") {
  return PendingScreenshot{std::move(id), inbox.token, inbox.conversation_id, platform::Bytes{0x89, 'P', 'N', 'G'}};
}

// Each case starts from a stored grant with an inbox and a pending capture at generation 5.
TEST(ScreenshotAccess, EveryPairOfArgumentsAgainstEveryStoredGrant) {
  struct Case {
    const char* name;
    Token stored_token;
    bool stored_unlocked;
    Token token;
    bool unlocked;
    Token expected_token;
    bool expected_unlocked;
    std::uint64_t expected_generation;
    bool keeps_routing;  // inbox and pending stay
  };
  // Generation 6 marks an effective change and 5 a call without effect. Routing is lost only in
  // rows that move the generation and end locked; grants move it too but keep the inbox and the
  // pending capture.
  const Case cases[] = {
      {"sign-out while granted", "s1", true, std::nullopt, false, std::nullopt, false, 6, false},
      {"sign-out while held back", "s1", false, std::nullopt, false, std::nullopt, false, 6, false},
      {"sign-out without grant", std::nullopt, false, std::nullopt, false, std::nullopt, false, 5, true},
      {"first grant", std::nullopt, false, "s1", true, "s1", true, 6, true},
      {"grant with a new token", "s1", true, "s2", true, "s2", true, 6, true},
      {"unlock after the app lock", "s1", false, "s1", true, "s1", true, 6, true},
      {"repeated grant", "s1", true, "s1", true, "s1", true, 5, true},
      {"app lock", "s1", true, "s1", false, "s1", false, 6, false},
      {"second app lock", "s1", false, "s1", false, "s1", false, 5, true},
      {"late lock of an old session", "s2", true, "s1", false, "s2", true, 5, true},
      {"lock without grant", std::nullopt, false, "s1", false, std::nullopt, false, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenshotRouteState state;
    ScreenshotInbox inbox{"inbox-1", "c1"};
    // The values follow the field order of ScreenshotRoute: token, unlocked, generation, inbox,
    // pending, shortcut. Inbox and pending capture are filled even in the rows without a grant, so
    // that any clearing shows.
    put(state, ScreenshotRoute{c.stored_token, c.stored_unlocked, 5, inbox, pending_for(inbox), std::nullopt});
    ASSERT_TRUE(set_screenshot_access(state, c.token, c.unlocked));
    auto route = snapshot(state);
    EXPECT_EQ(route.token, c.expected_token);
    EXPECT_EQ(route.unlocked, c.expected_unlocked);
    EXPECT_EQ(route.access_generation, c.expected_generation);
    EXPECT_EQ(route.inbox.has_value(), c.keeps_routing);
    EXPECT_EQ(route.pending.has_value(), c.keeps_routing);
  }
}

// Follows the generation through one session: 0 at the start, 1 after the grant, 2 after the lock,
// 3 after the unlock. The values 0 and 2 cannot be read, as access is denied then, so the lock's
// own step shows only in the final 3.
TEST(ScreenshotAccess, GrantLockAndUnlockFromStart) {
  ScreenshotRouteState state;
  EXPECT_EQ(screenshot_access_generation(state).message(), access_denied_text);
  ASSERT_TRUE(set_screenshot_access(state, "s1", true));
  EXPECT_EQ(*screenshot_access_generation(state), 1u);
  ASSERT_TRUE(set_screenshot_access(state, "s1", true));
  EXPECT_EQ(*screenshot_access_generation(state), 1u) << "repeating the grant does not move the generation";

  // Gives the lock something to withdraw; without a registration the last check would hold
  // whatever the lock did.
  ASSERT_TRUE(set_screenshot_inbox(state, "inbox-1", "c1"));
  ASSERT_TRUE(set_screenshot_access(state, "s1", false));
  EXPECT_EQ(screenshot_access_generation(state).message(), access_denied_text) << "held back";
  ASSERT_TRUE(set_screenshot_access(state, "s1", true));
  EXPECT_EQ(*screenshot_access_generation(state), 3u);
  EXPECT_FALSE(snapshot(state).inbox) << "unlocking does not bring the inbox back";
}

// The refusal comes before any field is written, so the session granted earlier keeps its token,
// inbox and generation 1.
TEST(ScreenshotAccess, NullTokenWithUnlockedIsRefusedAndChangesNothing) {
  ScreenshotRouteState state;
  ASSERT_TRUE(set_screenshot_access(state, "s1", true));
  ASSERT_TRUE(set_screenshot_inbox(state, "inbox-1", "c1"));
  auto refused = set_screenshot_access(state, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), access_without_session_text);
  auto route = snapshot(state);
  EXPECT_EQ(route.token, Token("s1"));
  EXPECT_TRUE(route.unlocked);
  EXPECT_EQ(route.access_generation, 1u);
  EXPECT_TRUE(route.inbox);
}

TEST(ScreenshotAccess, TokensCompareByExactBytes) {
  ScreenshotRouteState state;
  ASSERT_TRUE(set_screenshot_access(state, "s1", true));
  // Each text differs from the stored token in case, trailing space, length or a byte. The lock
  // therefore counts as one from another session, and the grant must survive all four.
  for (const char* other : {"S1", "s1 ", "", "s\xC3\xA9"}) {
    ASSERT_TRUE(set_screenshot_access(state, std::string(other), false));
    EXPECT_TRUE(snapshot(state).unlocked) << other;
  }
  ASSERT_TRUE(set_screenshot_access(state, "", true));
  EXPECT_EQ(snapshot(state).token, Token("")) << "an empty token is a token";
  // One step came from the first grant and one from the grant that replaced it; the ignored locks
  // in between added none.
  EXPECT_EQ(snapshot(state).access_generation, 2u);
}

TEST(ScreenshotInboxes, RegistrationAndClearing) {
  const ScreenshotInbox first{"inbox-1", "c1"};
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> conversation;
    std::optional<ScreenshotInbox> expected_inbox;
    bool keeps_pending;
  };
  // A conversation id registers and drops the waiting capture, even when nothing about the inbox
  // differs. Without one the call clears, but only for the token that holds the inbox. The capture
  // therefore survives only in the two rows where a foreign token tries to clear.
  const Case cases[] = {
      {"another conversation replaces the inbox", "inbox-2", "c2", ScreenshotInbox{"inbox-2", "c2"}, false},
      {"another token takes over", "inbox-2", "c1", ScreenshotInbox{"inbox-2", "c1"}, false},
      {"re-registering drops the waiting capture", "inbox-1", "c1", first, false},
      {"cleared by its own token (null)", "inbox-1", std::nullopt, std::nullopt, false},
      {"cleared by its own token (empty)", "inbox-1", "", std::nullopt, false},
      {"another token cannot clear it (null)", "inbox-2", std::nullopt, first, true},
      {"another token cannot clear it (empty)", "inbox-2", "", first, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenshotRouteState state;
    ASSERT_TRUE(set_screenshot_inbox(state, first.token, first.conversation_id));
    {
      // Placed by hand after the registration, since set_screenshot_inbox would have dropped a
      // capture stored earlier.
      auto guard = state.route().lock();
      (*guard.value())->pending = pending_for(first);
    }
    ASSERT_TRUE(set_screenshot_inbox(state, c.token, c.conversation));
    auto route = snapshot(state);
    EXPECT_EQ(route.inbox, c.expected_inbox);
    EXPECT_EQ(route.pending.has_value(), c.keeps_pending);
  }
}

// The command looks for an inbox before comparing tokens, so clearing an empty route is a plain
// success.
TEST(ScreenshotInboxes, ClearingWithoutInboxIsNoError) {
  ScreenshotRouteState state;
  EXPECT_TRUE(set_screenshot_inbox(state, "inbox-1", std::nullopt));
  EXPECT_FALSE(snapshot(state).inbox);
}

TEST(ScreenshotRouteLock, PoisonedStateAnswersTheRestartTextAndChangesNothing) {
  ScreenshotRouteState state;
  // Granting before the poisoning gives the fields values of their own, so the final checks can
  // tell an untouched route from a reset one.
  ASSERT_TRUE(set_screenshot_access(state, "s1", true));
  state.route().poison();
  // The calls run here, in row order, while the array is built; the loop only reads their results.
  // The row with a null token and unlocked shows that the lock is checked before the arguments, as
  // it answers the restart text and not the one about the missing session.
  const std::pair<const char*, Result<void>> calls[] = {
      {"grant", set_screenshot_access(state, "s2", true)},
      {"revoke", set_screenshot_access(state, std::nullopt, false)},
      {"null token with unlocked", set_screenshot_access(state, std::nullopt, true)},
      {"inbox", set_screenshot_inbox(state, "inbox-1", "c1")},
      {"inbox clear", set_screenshot_inbox(state, "inbox-1", std::nullopt)},
  };
  for (const auto& [name, result] : calls) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.message(), state_broken_text) << name;
  }
  // The stored grant is still unlocked, so the error comes from the poisoning and not from denied
  // access.
  EXPECT_EQ(screenshot_access_generation(state).message(), state_broken_text);
  // The lock was released each time: it can still be taken, and the fields are as before.
  platform::Poisonable<ScreenshotRoute>::Guard guard(state.route());
  EXPECT_EQ(guard->token, Token("s1"));
  EXPECT_EQ(guard->access_generation, 1u);
  EXPECT_FALSE(guard->inbox);
}

}  // namespace
}  // namespace quorvin::capture
