/*
 * Lets a test start captures on a worker thread while its own thread pumps the application's
 * main-thread work. Test and helper talk through the environment and two files: the helper creates
 * the mark file when it is in position, and go() creates the ".go" sibling that releases it. SetUp
 * has to prepare folder, variables, shortcut facility and access before a capture starts. TearDown
 * first waits for the last run to end, then requires the runtime folder to be empty.
 */
#pragma once
// Capture runs against the stand-in helper: the fixture embeds it as the program the runs
// start, keeps their private directories in a folder of its own, grants access and installs
// the headless global-shortcut facility with the program's handler.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "capture/screenshot_capture.hpp"
#include "capture/testing/fake_png.hpp"
#include "platform/global_shortcut.hpp"
#include "tests/support/dispatch_fixture.hpp"

// The array is declared without a bound, so its length has to come from quorvin_fake_helper_size.
extern "C" const std::uint8_t quorvin_fake_helper_blob[];
extern "C" const std::uint64_t quorvin_fake_helper_size;

namespace quorvin::shell::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CaptureRunTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    capture::set_capture_helper_program(
        {quorvin_fake_helper_blob, static_cast<std::size_t>(quorvin_fake_helper_size)});
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    runtime_dir = fs::temp_directory_path() / ("capture-run-" + std::to_string(::getpid()));
    fs::remove_all(runtime_dir);
    fs::create_directories(runtime_dir);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    // The mark lies beside the runtime folder, not in it, because TearDown expects that folder to
    // be empty.
    mark = runtime_dir.string() + "-mark";
    // A leftover mark would end wait_for_mark at once, and a leftover ".go" file would release the
    // helper early.
    fs::remove(mark);
    fs::remove(mark + ".go");
    ::setenv("QUORVIN_FAKE_HELPER_MARK", mark.c_str(), 1);
    auto& instance = *app;
    auto facility = app->create_global_shortcuts(
        [&instance](const platform::HotKey& hotkey, bool pressed) { capture::on_screenshot_shortcut(instance, hotkey, pressed); });
    app->manage(std::make_shared<platform::GlobalShortcuts>(platform::GlobalShortcuts{facility}));
    grant();
  }
  void TearDown() override {
    // A run still in progress may own files in the folder, so the emptiness check has to come
    // after this wait.
    wait_idle();
    EXPECT_TRUE(fs::is_empty(runtime_dir)) << "a run left its directory behind";
    fs::remove_all(runtime_dir);
    fs::remove(mark);
    fs::remove(mark + ".go");
  }

  capture::ScreenshotRouteState& state() { return *app->state<capture::ScreenshotRouteState>(); }
  void grant() { ASSERT_TRUE(capture::set_screenshot_access(state(), "session", true)); }
  void revoke() { ASSERT_TRUE(capture::set_screenshot_access(state(), std::nullopt, false)); }
  // The variable stays set for the rest of the process, so a test that starts the helper should
  // choose its mode first.
  void mode(const char* name) { ::setenv("QUORVIN_FAKE_HELPER_MODE", name, 1); }

  // Runs `work` on another thread while this one serves as the main thread.
  template <class F>
  auto pumping(F work) {
    // std::launch::async forces a real thread. A deferred task would never report ready, and the
    // loop below would not end.
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(2ms) != std::future_status::ready) app->pump();
    // Handles work posted between the last pump and the end of the task.
    app->pump();
    return done.get();
  }
  PageReply capture_call() {
    return pumping([this] { return call("capture_screenshot", Json::object()); });
  }
  // Waits, pumping, until no capture runs.
  void wait_idle() {
    // Gives up after 2000 rounds of 2 ms, roughly four seconds, so a stuck run fails the assertion
    // below instead of hanging the test.
    for (int i = 0; i < 2000 && capture::capture_in_progress(); ++i) {
      app->pump();
      std::this_thread::sleep_for(2ms);
    }
    app->pump();
    ASSERT_FALSE(capture::capture_in_progress());
  }
  void wait_for_mark() {
    for (int i = 0; i < 2000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(fs::exists(mark));
  }
  void go() { std::ofstream(mark + ".go") << "go"; }
  // A capture whose helper never ends, started on another thread; `helper` gets the helper's pid.
  std::future<PageReply> hanging_capture(pid_t& helper) {
    mode("hang");
    auto reply = std::async(std::launch::async, [this] { return call("capture_screenshot", Json::object()); });
    wait_for_mark();
    helper = 0;
    // The mark file exists before the pid is written into it, so a first read can find it empty.
    // Reading is repeated up to 500 times, and helper stays 0 if no pid arrives.
    for (int i = 0; i < 500 && helper <= 0; ++i, std::this_thread::sleep_for(2ms)) std::ifstream(mark) >> helper;
    return reply;
  }
  void listen_all() {
    for (const char* event : {"screenshot-started", "screenshot-finished", "screenshot-error"})
      window()->bridge()->listen(event);
  }
  // The payloads of `event` that reached window "main", oldest first.
  std::vector<Json> events(std::string_view event) {
    std::vector<Json> payloads;
    const std::string marker = ".event(";
    for (const auto& script : window()->scripts()) {
      auto at = script.find(marker);
      if (at == std::string::npos) continue;
      // Cuts out the call's arguments, drops the closing parenthesis and parses the rest as an
      // array. For example, x.event("a",{"n":1}) becomes ["a",{"n":1}], with the name at index 0
      // and the payload at index 1. The script must end with that parenthesis.
      auto arguments = script.substr(at + marker.size());
      arguments.pop_back();
      auto parsed = Json::parse("[" + arguments + "]");
      if (parsed[0] == event) payloads.push_back(parsed[1]);
    }
    return payloads;
  }
  std::string clipboard_png() {
    auto content = app->clipboard();
    auto targets = static_cast<platform::headless::HeadlessClipboard&>(*content).content();
    // An empty string means that the clipboard holds no PNG.
    return targets.contains("image/png") ? targets["image/png"] : std::string();
  }
  platform::headless::HeadlessGlobalShortcuts& shortcuts() { return *app->global_shortcuts(); }

  const Bytes png{capture::testing::fake_png.begin(), capture::testing::fake_png.end()};
  fs::path runtime_dir;
  std::string mark;
};

}  // namespace quorvin::shell::testing
