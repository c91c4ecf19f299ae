// Capture runs through the command and the shortcut, with the stand-in helper.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/testing/capture_run_fixture.hpp"
#include "capture/screenshot_event.hpp"
#include "capture/screenshot_shortcut.hpp"

namespace quorvin::shell::testing {
namespace {

std::string repeat(std::string_view unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

TEST_F(CaptureRunTest, CommandOutcomes) {
  struct Case {
    const char* mode;
    bool image;         // the PNG comes back and is on the clipboard
    std::string error;  // else: empty means an empty body
  };
  std::string first_300 = repeat("x字", 125) + repeat("y", 50);
  const Case cases[] = {
      {"png", true, ""},
      {"cancel", false, ""},
      {"empty", false, ""},
      {"fail-long", false, "截屏窗口启动失败：" + first_300},
      {"fail-silent", false, "截屏窗口异常退出，请重启桌面端后重试"},
      {"flood", false, "截屏窗口启动失败：" + std::string(300, 'e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    app->clipboard()->write_text("before");
    mode(c.mode);
    ::testing::internal::CaptureStderr();
    auto reply = capture_call();
    auto logged = ::testing::internal::GetCapturedStderr();
    if (!c.error.empty()) {
      EXPECT_EQ(reply.kind, "error");
      EXPECT_EQ(reply.error, c.error);
    } else {
      ASSERT_EQ(reply.kind, "bytes") << reply.error;
      EXPECT_EQ(reply.bytes, c.image ? png : Bytes{});
    }
    EXPECT_EQ(clipboard_png(), c.image ? std::string(capture::testing::fake_png) : "");
    if (std::string_view(c.mode) == "fail-long") {
      EXPECT_NE(logged.find("截屏窗口启动失败：\n \n\t\n" + repeat("x字", 125) + repeat("y", 250)), std::string::npos) << logged;
    }
    EXPECT_TRUE(fs::is_empty(runtime_dir));
    EXPECT_FALSE(capture::capture_in_progress());
  }
}

TEST_F(CaptureRunTest, HelperStartsWithTheSessionsBackEndAndOnlyStandardDescriptors) {
  // The helper's back end follows the session, whatever the shell's own GDK_BACKEND says.
  struct Case {
    const char* session_type;
    const char* wayland_display;
    const char* backend;
  };
  const Case cases[] = {
      {"x11", nullptr, "GDK_BACKEND=x11"},
      {"wayland", nullptr, "GDK_BACKEND=wayland"},
      {nullptr, "wayland-1", "GDK_BACKEND=wayland"},
  };
  const char* saved_type = std::getenv("XDG_SESSION_TYPE");
  const char* saved_display = std::getenv("WAYLAND_DISPLAY");
  std::string kept_type = saved_type ? saved_type : "", kept_display = saved_display ? saved_display : "";
  ::setenv("GDK_BACKEND", "broadway", 1);
  mode("environment");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend);
    c.session_type ? ::setenv("XDG_SESSION_TYPE", c.session_type, 1) : ::unsetenv("XDG_SESSION_TYPE");
    c.wayland_display ? ::setenv("WAYLAND_DISPLAY", c.wayland_display, 1) : ::unsetenv("WAYLAND_DISPLAY");
    auto reply = capture_call();
    ASSERT_EQ(reply.kind, "error");
    EXPECT_NE(reply.error.find(std::string(c.backend) + " "), std::string::npos) << reply.error;
    // 0, 1, 2 and the descriptor of the listing itself.
    EXPECT_EQ(reply.error.find("fd4"), std::string::npos) << reply.error;
  }
  ::unsetenv("GDK_BACKEND");
  saved_type ? ::setenv("XDG_SESSION_TYPE", kept_type.c_str(), 1) : ::unsetenv("XDG_SESSION_TYPE");
  saved_display ? ::setenv("WAYLAND_DISPLAY", kept_display.c_str(), 1) : ::unsetenv("WAYLAND_DISPLAY");
}

TEST_F(CaptureRunTest, AccessChangeWhileTheHelperRunsKillsIt) {
  pid_t helper = 0;
  auto reply = hanging_capture(helper);
  ASSERT_GT(helper, 0);
  revoke();
  auto answer = reply.get();
  ASSERT_EQ(answer.kind, "bytes") << answer.error;
  EXPECT_TRUE(answer.bytes.empty());
  // Reaped: the pid no longer names a child of ours, nor a zombie.
  EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1);
  EXPECT_TRUE(fs::is_empty(runtime_dir));
  EXPECT_EQ(clipboard_png(), "");
}

// The application's end waits for a capture under way, whose helper it ends, and refuses new ones:
// no job reaches the application after it is gone.
TEST_F(CaptureRunTest, TheApplicationsEndEndsTheHelperAndWaitsForTheJob) {
  pid_t helper = 0;
  auto reply = hanging_capture(helper);
  ASSERT_GT(helper, 0);
  // True: the job had answered and left before the end returned.
  EXPECT_TRUE(capture::end_capture_jobs(10s));
  auto answer = reply.get();
  ASSERT_EQ(answer.kind, "bytes") << answer.error;
  EXPECT_TRUE(answer.bytes.empty());
  EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1);
  auto refused = capture_call();
  EXPECT_EQ(refused.kind, "error");
  capture::testing::accept_jobs_again();
}

TEST_F(CaptureRunTest, AccessChangeAfterTheImageIsSavedDiscardsIt) {
  mode("png-then-wait");
  auto reply = std::async(std::launch::async, [this] { return call("capture_screenshot", Json::object()); });
  wait_for_mark();
  revoke();
  go();
  auto answer = pumping([&] { return reply.get(); });
  ASSERT_EQ(answer.kind, "bytes") << answer.error;
  EXPECT_TRUE(answer.bytes.empty());
  EXPECT_EQ(clipboard_png(), "");
}

TEST_F(CaptureRunTest, AccessChangeBeforeTheMainThreadCopyLeavesTheClipboard) {
  // The copy step checks the access again on the main thread.
  auto generation = capture::screenshot_access_generation(*app);
  ASSERT_TRUE(generation);
  revoke();
  grant();
  auto outcome = capture::copy_screenshot_on_main_thread(*app, *generation, png);
  EXPECT_EQ(outcome.kind, capture::CaptureCopyOutcome::Kind::cancelled);
  EXPECT_EQ(clipboard_png(), "");
}

TEST_F(CaptureRunTest, RefusedWithoutAccessOrWhileAnotherRuns) {
  revoke();
  EXPECT_EQ(capture_call().error, "请先登录并解锁应用后再截屏");
  grant();
  auto claim = capture::CaptureClaim::take();
  ASSERT_TRUE(claim);
  EXPECT_EQ(capture_call().error, "正在截屏，请先完成或取消当前截屏");
}

TEST_F(CaptureRunTest, ClaimIsReleasedWhenTheJobCannotStart) {
  mode("png");
  capture::testing::fail_next_job_start();
  EXPECT_EQ(capture_call().error, "截屏任务异常结束，请重试");
  EXPECT_FALSE(capture::capture_in_progress());
  EXPECT_EQ(capture_call().bytes, png);

  // The same for a shortcut press.
  listen_all();
  ASSERT_TRUE(capture::set_screenshot_shortcut_job(*app, platform::hotkey_parse("Control+Alt+KeyA")));
  capture::testing::fail_next_job_start();
  ::testing::internal::CaptureStderr();
  shortcuts().fire(*platform::hotkey_parse("Control+Alt+KeyA"), true);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(capture::capture_in_progress());
}

class ShortcutCaptureTest : public CaptureRunTest {
 protected:
  void SetUp() override {
    CaptureRunTest::SetUp();
    listen_all();
    ASSERT_TRUE(capture::set_screenshot_shortcut_job(*app, chord));
    ASSERT_TRUE(capture::set_screenshot_inbox(state(), "inbox-1", "conversation-1"));
    ASSERT_TRUE(window()->show());
    ASSERT_TRUE(window()->set_focus());
  }
  std::optional<capture::PendingScreenshot> pending() {
    auto guard = state().route().lock();
    return (*guard.value())->pending;
  }
  void press() {
    ASSERT_TRUE(shortcuts().fire(*chord, true));
    ASSERT_TRUE(shortcuts().fire(*chord, false));
  }

  const std::optional<platform::HotKey> chord = platform::hotkey_parse("Control+Alt+KeyA");
};

// One test, so that the ids it sees are the first of the process.
TEST_F(ShortcutCaptureTest, EventsParkingAndIds) {
  // A capture with the window attentive: started and finished with the image parked.
  mode("png");
  press();
  wait_idle();
  Json started = {{"id", "1"}, {"token", "inbox-1"}, {"conversationId", "conversation-1"}, {"hasImage", false}, {"error", nullptr}};
  ASSERT_EQ(events("screenshot-started"), std::vector<Json>{started});
  auto finished = started;
  finished["hasImage"] = true;
  EXPECT_EQ(events("screenshot-finished"), std::vector<Json>{finished});
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->id, "1");
  EXPECT_EQ(pending()->png, png);
  EXPECT_EQ(clipboard_png(), std::string(capture::testing::fake_png));

  // Cancelled in the helper: finished without an image and without an error.
  mode("cancel");
  press();
  wait_idle();
  ASSERT_EQ(events("screenshot-finished").size(), 2u);
  EXPECT_EQ(events("screenshot-finished")[1]["id"], "2");
  EXPECT_EQ(events("screenshot-finished")[1]["hasImage"], false);
  EXPECT_EQ(events("screenshot-finished")[1]["error"], nullptr);

  // A failure: its text in the finished event and as "screenshot-error".
  mode("fail-silent");
  ::testing::internal::CaptureStderr();
  press();
  wait_idle();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("全局截屏失败：截屏窗口异常退出"), std::string::npos);
  EXPECT_EQ(events("screenshot-finished")[2]["error"], "截屏窗口异常退出，请重启桌面端后重试");
  EXPECT_EQ(events("screenshot-error"), std::vector<Json>{"截屏窗口异常退出，请重启桌面端后重试"});

  // A clipboard failure: the image is still parked and the failure reported.
  mode("png");
  static_cast<platform::headless::HeadlessClipboard&>(*app->clipboard()).fail_next(platform::ClipboardFailure::access);
  ::testing::internal::CaptureStderr();
  press();
  wait_idle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(events("screenshot-finished")[3]["hasImage"], true);
  EXPECT_EQ(events("screenshot-error").size(), 2u);
  EXPECT_EQ(pending()->id, "4");
}

TEST_F(ShortcutCaptureTest, WindowNotAttentiveGivesTheClipboardOnly) {
  ASSERT_TRUE(window()->minimize());
  mode("png");
  press();
  wait_idle();
  EXPECT_EQ(clipboard_png(), std::string(capture::testing::fake_png));
  EXPECT_TRUE(events("screenshot-started").empty());
  EXPECT_TRUE(events("screenshot-finished").empty());
  EXPECT_FALSE(pending());
}

TEST_F(ShortcutCaptureTest, InboxSwitchedDuringTheRunParksNothing) {
  mode("png-then-wait");
  press();
  wait_for_mark();
  ASSERT_TRUE(capture::set_screenshot_inbox(state(), "inbox-1", "conversation-2"));
  go();
  wait_idle();
  ASSERT_EQ(events("screenshot-finished").size(), 1u);
  EXPECT_EQ(events("screenshot-finished")[0]["hasImage"], false);
  EXPECT_FALSE(pending());
}

TEST_F(ShortcutCaptureTest, CommandRefusedDuringAShortcutCaptureAndPressesIgnoredDuringOne) {
  mode("png-then-wait");
  press();
  wait_for_mark();
  EXPECT_EQ(call("capture_screenshot", Json::object()).error, "正在截屏，请先完成或取消当前截屏");
  press();  // ignored: one capture at a time
  go();
  wait_idle();
  EXPECT_EQ(events("screenshot-started").size(), 1u);
}

TEST_F(ShortcutCaptureTest, PressesThatDoNotCount) {
  mode("png");
  ASSERT_TRUE(shortcuts().fire(*chord, false));  // a release
  ASSERT_TRUE(capture::set_screenshot_access(state(), "session", false));
  ASSERT_TRUE(shortcuts().fire(*chord, true));  // locked
  wait_idle();
  EXPECT_TRUE(events("screenshot-started").empty());
  EXPECT_EQ(clipboard_png(), "");
}

TEST_F(ShortcutCaptureTest, ACommandLineRequestCapturesUnderTheSameRules) {
  // No shortcut needs to be registered: the desktop's own shortcut runs `quorvin --capture`.
  ASSERT_TRUE(capture::set_screenshot_shortcut_job(*app, std::nullopt));
  mode("png");
  capture::on_capture_request(*app);
  wait_idle();
  ASSERT_EQ(events("screenshot-finished").size(), 1u);
  EXPECT_EQ(events("screenshot-finished")[0]["hasImage"], true);
  EXPECT_EQ(clipboard_png(), std::string(capture::testing::fake_png));

  // Locked: nothing.
  ASSERT_TRUE(capture::set_screenshot_access(state(), "session", false));
  capture::on_capture_request(*app);
  wait_idle();
  EXPECT_EQ(events("screenshot-started").size(), 1u);
}

// The helper's standard error: what is there is kept up to the limit; a pipe with nothing yet
// stays open, a closed one has ended, and a read that fails is told apart from both.
TEST(CaptureOutput, DrainTellsOpenEndedAndFailed) {
  using capture::DrainState;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  std::string kept;
  EXPECT_EQ(capture::drain_output(fds[0], kept, 4), DrainState::open);
  ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
  EXPECT_EQ(capture::drain_output(fds[0], kept, 4), DrainState::open);
  EXPECT_EQ(kept, "abcd");
  ::close(fds[1]);
  EXPECT_EQ(capture::drain_output(fds[0], kept, 4), DrainState::ended);
  ::close(fds[0]);
  // A descriptor that cannot be read (here: not open at all).
  EXPECT_EQ(capture::drain_output(fds[0], kept, 4), DrainState::failed);
  EXPECT_EQ(kept, "abcd");
}

}  // namespace
}  // namespace quorvin::shell::testing
