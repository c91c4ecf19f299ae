// The capture shortcut: its text, and swapping registrations with the headless facility.

#include "capture/testing/capture_run_fixture.hpp"
#include "capture/screenshot_shortcut.hpp"

namespace quorvin::shell::testing {
namespace {

using platform::HotKey;
using platform::hotkey_parse;

// Modifier names are matched without regard to case, while the key name is case-sensitive:
// control+ALT+KeyA parses and Control+keya does not. A repeated modifier, a second key, an empty
// part and the short form Ctrl all give nullopt.
TEST(HotKeyParse, AcceptsTheInterfaceTextsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<HotKey> expected;
  };
  const Case cases[] = {
      {"Control+Alt+KeyA", HotKey{HotKey::control | HotKey::alt, "KeyA"}},
      {"control+ALT+KeyA", HotKey{HotKey::control | HotKey::alt, "KeyA"}},
      {"Shift+Super+Digit0", HotKey{HotKey::super | HotKey::shift, "Digit0"}},
      {"Control+Alt+Super+Shift+KeyZ", HotKey{15, "KeyZ"}},
      {"KeyQ", HotKey{0, "KeyQ"}},
      {"Control+Control+KeyA", std::nullopt},
      {"Control+KeyA+KeyB", std::nullopt},
      {"Control+", std::nullopt},
      {"Control+keya", std::nullopt},
      {"Control+F1", std::nullopt},
      {"Ctrl+KeyA", std::nullopt},
      {"Control++KeyA", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hotkey_parse(c.text), c.expected);
    // Parsing the same text twice must give equal results, so no call may leave anything behind
    // for the next.
    EXPECT_EQ(hotkey_parse(c.text), hotkey_parse(c.text));
    if (c.expected) {
      // The round trip compares parsed chords and not texts, because a row such as
      // control+ALT+KeyA need not come back in its own spelling.
      EXPECT_EQ(hotkey_parse(platform::hotkey_text(*c.expected)), c.expected);
    }
  }
}

// Tests compare two views of the shortcut: stored() is the chord the capture state remembers,
// registered() is what the headless facility holds. A change has to keep the two in step.
class ShortcutChangeTest : public CaptureRunTest {
 protected:
  PageReply set(bool enabled, Json shortcut) {
    return call("set_screenshot_shortcut", Json{{"enabled", enabled}, {"shortcut", shortcut}});
  }
  std::optional<HotKey> stored() {
    // The guard stays alive until the chord has been copied into the return value.
    auto guard = state().route().lock();
    return (*guard.value())->shortcut;
  }
  std::vector<HotKey> registered() { return shortcuts().registered(); }
  // Dereferences without a check, so the text must be one that hotkey_parse accepts.
  static HotKey key(const char* text) { return *hotkey_parse(text); }
};

TEST_F(ShortcutChangeTest, Sequence) {
  struct Case {
    const char* name;
    bool enabled;
    Json shortcut;
    std::string error;  // empty: null reply
    std::vector<const char*> registered_after;
  };
  // One sequence: each step starts where the previous one left the registration.
  const Case cases[] = {
      {"disabling with none registered", false, nullptr, "", {}},
      {"disabling ignores an unparsable text", false, "nonsense", "", {}},
      {"enabling with null", true, nullptr, "截屏快捷键为空", {}},
      {"unparsable", true, "Control+Alt", "截屏快捷键无效，请换一个组合键", {}},
      {"no Control, Alt or Super", true, "Shift+KeyA", "截屏快捷键无效，请换一个组合键", {}},
      {"first", true, "Control+Alt+KeyA", "", {"Control+Alt+KeyA"}},
      {"change", true, "Control+Shift+KeyS", "", {"Control+Shift+KeyS"}},
      {"back", true, "Control+Alt+KeyA", "", {"Control+Alt+KeyA"}},
      {"null keeps the old", true, nullptr, "截屏快捷键为空", {"Control+Alt+KeyA"}},
      {"disabling", false, "Control+Alt+KeyA", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = set(c.enabled, c.shortcut);
    // A successful step is told by the reply kind; the error text is added to the message to show
    // why a step failed.
    if (c.error.empty()) {
      EXPECT_EQ(reply.kind, "json") << reply.error;
    } else {
      EXPECT_EQ(reply.error, c.error);
    }
    std::vector<HotKey> expected;
    for (const char* text : c.registered_after) expected.push_back(key(text));
    EXPECT_EQ(registered(), expected);
    // At most one chord is registered after a step, so the first expected entry is also the one
    // the state must hold.
    EXPECT_EQ(stored(), expected.empty() ? std::nullopt : std::optional(expected[0]));
  }
}

TEST_F(ShortcutChangeTest, ReenablingTheRegisteredChordTouchesNothing) {
  ASSERT_EQ(set(true, "Control+Alt+KeyA").kind, "json");
  // The second request spells the modifiers in lower case but parses to the same chord, so the
  // facility's call record must not change. Comparing texts instead of chords would cause a
  // needless unregister and register.
  auto calls = shortcuts().calls();
  EXPECT_EQ(set(true, "control+alt+KeyA").kind, "json");
  EXPECT_EQ(shortcuts().calls(), calls);
}

TEST_F(ShortcutChangeTest, RefusedChords) {
  const char* conflict = "无法注册截屏快捷键，可能已被其他程序占用，请更换组合键";
  shortcuts().refuse(key("Control+Alt+KeyB"));
  // Without an old one.
  EXPECT_EQ(set(true, "Control+Alt+KeyB").error, conflict);
  EXPECT_EQ(stored(), std::nullopt);
  // With an old one, which is registered again and still triggers.
  ASSERT_EQ(set(true, "Control+Alt+KeyA").kind, "json");
  // By now Control+Alt+KeyA has been given up for the refused chord, so the command must take it
  // back before it replies.
  EXPECT_EQ(set(true, "Control+Alt+KeyB").error, conflict);
  EXPECT_EQ(registered(), std::vector{key("Control+Alt+KeyA")});
  EXPECT_EQ(stored(), key("Control+Alt+KeyA"));
  // The old one can no longer be had either: none stored.
  shortcuts().on_register([&](const HotKey& hotkey) {
    // The hook refuses the old chord only when it is being registered again. It was registered
    // before the hook was installed, so the change starts normally and fails at the restoring
    // step.
    if (hotkey == key("Control+Alt+KeyA")) shortcuts().refuse(hotkey);
  });
  EXPECT_EQ(set(true, "Control+Alt+KeyB").error, "新快捷键无法注册，原快捷键也无法恢复，请重新设置");
  EXPECT_TRUE(registered().empty());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ShortcutChangeTest, NeitherRestorableWithTheStateLockPoisoned) {
  ASSERT_EQ(set(true, "Control+Alt+KeyA").kind, "json");
  shortcuts().refuse(key("Control+Alt+KeyB"));
  // The hook takes the route lock in the middle of the command, so the test depends on that lock
  // being obtainable while a registration is under way.
  shortcuts().on_register([&](const HotKey& hotkey) {
    // The attempt for Control+Alt+KeyB passes through untouched; the lock is poisoned only when
    // the old chord is tried again.
    if (hotkey != key("Control+Alt+KeyA")) return;
    shortcuts().refuse(hotkey);
    // A holder that leaves by an exception poisons the lock.
    try {
      auto guard = state().route().lock();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  });
  // With the lock poisoned, the state error replaces the message about neither chord being
  // available that RefusedChords expects.
  EXPECT_EQ(set(true, "Control+Alt+KeyB").error, "截屏状态异常");
  EXPECT_TRUE(state().route().poisoned());
}

TEST_F(ShortcutChangeTest, UnregisterFailureKeepsTheOld) {
  ASSERT_EQ(set(true, "Control+Alt+KeyA").kind, "json");
  shortcuts().fail_unregister(true);
  // Control+Alt+KeyB is not refused here, so the error can come only from giving up the old chord,
  // which must then remain stored.
  EXPECT_EQ(set(true, "Control+Alt+KeyB").error, "无法注销原截屏快捷键，请重试");
  EXPECT_EQ(stored(), key("Control+Alt+KeyA"));
  shortcuts().fail_unregister(false);
}

TEST_F(ShortcutChangeTest, WithoutAFacilityEveryRegistrationNamesTheDesktop) {
  // Clears the facility in the managed object that the fixture's SetUp installed, so the command
  // finds the object but no facility in it.
  app->state<platform::GlobalShortcuts>()->facility = nullptr;
  EXPECT_EQ(set(true, "Control+Alt+KeyA").error, "当前桌面不支持全局截屏快捷键");
  // Disabling has nothing to unregister here and must still succeed without a facility.
  EXPECT_EQ(set(false, nullptr).kind, "json");
}

}  // namespace
}  // namespace quorvin::shell::testing
