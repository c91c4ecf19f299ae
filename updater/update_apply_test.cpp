// The apply / confirmation / watchdog state machine on a headless application.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/headless/headless.hpp"
#include "updater/update_commands.hpp"
#include "updater/update_config.hpp"
#include "updater/updates.hpp"
#include "platform/testing/files.hpp"

namespace quorvin::updater {
namespace {

namespace fs = std::filesystem;
using quorvin::testing::read_text;
using quorvin::testing::write_text;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessWindow;
using namespace std::chrono_literals;

// The digest that staged states record. manifest_for offers the same one as 64 capital letters, so
// an apply that goes through also shows that the manifest's digest is lowered before the two are
// compared.
const std::string digest_a(64, 'a');

// A main window whose eval from another thread posts to the main thread and waits, as the
// GTK window does.
class WaitingWindow : public HeadlessWindow {
 public:
  WaitingWindow(HeadlessApp& app, platform::WindowBuilder builder) : HeadlessWindow(app, std::move(builder)), m_app(app) {}
  Result<void> eval(std::string script) override {
    // On the main thread the script runs directly, because posting it and then waiting would block
    // the very thread that has to run it.
    if (m_app.on_main_thread()) return HeadlessWindow::eval(std::move(script));
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The script is captured by value and the promise is shared, so the posted task doesn't depend
    // on this call's locals. A refused post returns before the wait, as nothing would then fulfil
    // the promise.
    if (auto posted = m_app.run_on_main_thread([this, script, done] {
          (void)HeadlessWindow::eval(script);
          done->set_value();
        });
        !posted)
      return posted;
    // Blocks with no time limit until the main thread pumps. A caller that holds the state mutex
    // here would deadlock with a main thread waiting for that mutex.
    finished.wait();
    return success();
  }

 private:
  HeadlessApp& m_app;
};

class TestApp : public HeadlessApp {
 public:
  TestApp() : HeadlessApp(platform::AppBuilder{}, platform::AppSettings{}, platform::headless::Options{}) {}
  // Both update_apply and the watchdog look up the main window through this override, so once
  // m_waiting is set they get it instead of the "main" window built in SetUp.
  std::shared_ptr<platform::Window> get_webview_window(const std::string& label) override {
    if (label == "main" && m_waiting) return m_waiting;
    return HeadlessApp::get_webview_window(label);
  }
  // Call it before update_apply, so that the apply's reload and the watchdog's restart reach the
  // same window.
  void use_waiting_main() {
    platform::WindowBuilder builder;
    builder.config.label = "main";
    m_waiting = std::make_shared<WaitingWindow>(*this, builder);
  }
  std::shared_ptr<WaitingWindow> m_waiting;
};

// Each test gets its own temporary application-data folder, two windows and a real updater state.
// Tests usually lay out bundles with make_bundle, load a state with start, and then compare
// memory, file and windows.
class UpdateApplyTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/quorvin-apply-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_app_data = pattern;
    m_root = m_app_data / "updates" / "production";
    m_app.pump();  // the test thread is the main thread
    // "main" is the window an apply needs and reloads; "settings" is there to be closed by it.
    for (const char* label : {"main", "settings"}) {
      platform::WindowBuilder builder;
      builder.config.label = label;
      ASSERT_TRUE(m_app.window_build(builder));
    }
  }
  void TearDown() override {
    // Watchdogs hold a reference to the application; end them first.
    if (m_state) {
      // The detached thread has its own copy of the state but only a reference to m_app, so the
      // count has to reach zero before the fixture is destroyed. The wait is bounded at 500 times
      // 10 ms, five seconds.
      m_state->cancel_watchdogs();
      for (int i = 0; i < 500 && m_state->watchdogs().load() > 0; ++i) std::this_thread::sleep_for(10ms);
    }
    std::error_code ignored;
    fs::remove_all(m_app_data, ignored);
  }

  // Writes the files validate_bundle is run over at apply time. The resVersion inside release.json
  // has to agree with the directory name, so both come from `version`.
  void make_bundle(std::string_view version) {
    auto dir = m_root / "versions" / std::string(version);
    write_text(dir / "release.json", R"({"schemaVersion":1,"resVersion":")" + std::string(version) + "\"}");
    write_text(dir / "index.html", "<html>" + std::string(version) + "</html>");
  }

  // Starts the updater over a state file and keeps `manifest` as if a check had accepted it.
  void start(std::string_view state_json, std::optional<Manifest> manifest, std::chrono::milliseconds watchdog = 10s) {
    // The file has to be in place before init_updates_in, which loads the state from it. A later
    // start in the same test replaces both the file and m_state.
    write_text(m_root / "state.json", state_json);
    UpdaterConfig config;
    config.origin = "https://updates.test";
    config.watchdog_delay = watchdog;
    auto state = init_updates_in(m_app_data, config);
    ASSERT_TRUE(state) << state.message();
    m_state = *state;
    // The manifest lives only in memory, so it is put in after the start; nullopt stands for a
    // program that has not checked yet.
    auto guard = m_state->inner().lock();
    (**guard.value()).manifest = std::move(manifest);
  }

  // An empty `resource_key` leaves the manifest without resources, so the platform lookup finds no
  // artifact.
  static Manifest manifest_for(std::string version, std::string resource_key = "desktop") {
    Manifest manifest;
    manifest.schema_version = 1;
    manifest.res_version = std::move(version);
    if (!resource_key.empty())
      manifest.resources[resource_key] = Artifact{"https://updates.test/b.zip", std::string(64, 'A'), 10, "", ""};
    return manifest;
  }

  // Answers a copy made under the mutex, because a watchdog thread may change the state at the
  // same time.
  DiskState memory() {
    auto guard = m_state->inner().lock();
    return (**guard.value()).state;
  }

  // Holds after a change and after a refusal alike: a state kept only in memory would be lost at
  // the next start.
  void expect_memory_equals_file() { EXPECT_EQ(read_text(m_root / "state.json"), write_json(memory())); }

  std::vector<std::string> main_scripts() { return m_app.window("main")->scripts(); }

  fs::path m_app_data;
  fs::path m_root;
  TestApp m_app;
  std::shared_ptr<UpdaterState> m_state;
};

// `extra` goes in just before the closing brace, so it has to bring its own leading comma, as in
// ,"failed":["26.3.0"].
std::string staged_json(std::string_view version, std::string_view extra = "") {
  return R"({"staged":")" + std::string(version) + R"(","stagedSha256":")" + digest_a + R"(","pending":false)" +
         std::string(extra) + "}";
}

// update_apply answers the first check that fails, so each case has to satisfy the checks ahead of
// its own. The deleted index.html, for example, is reached only with a matching manifest, a newer
// version and an open main window.
TEST_F(UpdateApplyTest, RefusalsAnswerTheirTextAndChangeNothing) {
  struct Case {
    const char* name;
    std::string state;
    std::optional<Manifest> manifest;
    std::string expected;
    // Runs after the start and just before the apply, for damage that happens while the program is
    // running.
    std::function<void(UpdateApplyTest&)> prepare = nullptr;
  };
  Manifest other_digest = manifest_for("26.3.0");
  other_digest.resources["desktop"].sha256 = std::string(64, 'b');
  Manifest gated = manifest_for("26.3.0");
  // The installer offers program 0.2.8 while the running one reports 0.2.7, so the version gate
  // refuses the resources although they match.
  gated.installers[std::string(platform_key)] = Artifact{"https://updates.test/i.deb", digest_a, 5, "0.2.8", "deb"};
  const std::vector<Case> cases = {
      {"before any check", staged_json("26.3.0"), std::nullopt, "请先检查更新"},
      {"nothing staged", R"({"pending":false})", manifest_for("26.3.0"), "没有已准备好的更新"},
      {"staged equals the built-in interface", staged_json("26.2.15"), manifest_for("26.2.15"), "不能应用失败版本或降级资源"},
      {"no desktop or native resource", staged_json("26.3.0"), manifest_for("26.3.0", ""), "当前平台暂无资源包"},
      {"the manifest's digest changed", staged_json("26.3.0"), other_digest, "更新清单已改变，请重新检查并下载更新"},
      {"the manifest offers another version", staged_json("26.3.0"), manifest_for("26.3.1"), "更新清单已改变，请重新检查并下载更新"},
      {"a failed version", staged_json("26.3.0", R"(,"failed":["26.3.0"])"), manifest_for("26.3.0"), "不能应用失败版本或降级资源"},
      {"a newer program is offered", staged_json("26.3.0"), gated, "发现新应用版本，请先下载安装包升级应用，不能仅更新资源"},
      {"index.html deleted by hand", staged_json("26.3.0"), manifest_for("26.3.0"), "资源包结构或兼容性无效",
       [](UpdateApplyTest& t) { fs::remove(t.m_root / "versions" / "26.3.0" / "index.html"); }},
      {"no main window", staged_json("26.3.0"), manifest_for("26.3.0"), "主窗口不存在",
       [](UpdateApplyTest& t) { t.m_app.request_close("main"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt in each round, because an earlier case may have deleted a file from the bundle.
    make_bundle("26.3.0");
    make_bundle("26.2.15");
    start(c.state, c.manifest);
    // Taken after the start, so that the comparison covers only what the apply did.
    const DiskState before = memory();
    if (c.prepare) c.prepare(*this);
    auto answer = update_apply(m_app, *m_state);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.message(), c.expected);
    EXPECT_EQ(memory(), before);
    expect_memory_equals_file();
    // The case without a main window closes it for good; a new one is opened so that the order of
    // the cases doesn't matter.
    if (!m_app.window("main")) {
      platform::WindowBuilder builder;
      builder.config.label = "main";
      ASSERT_TRUE(m_app.window_build(builder));
    }
  }
}

TEST_F(UpdateApplyTest, ABusyUpdateTaskRefusesAtOnceWhileStatusAnswers) {
  make_bundle("26.3.0");
  start(staged_json("26.3.0"), manifest_for("26.3.0"));
  // Has to stay in scope to the end of the test. The apply only tries this lock and refuses, while
  // update_status takes just the state mutex and so still answers.
  auto held = m_state->task_lock().try_lock();
  ASSERT_TRUE(held.owns_lock());
  auto answer = update_apply(m_app, *m_state);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(), "更新任务尚未结束");
  auto status = update_status(*m_state);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["stagedVersion"], "26.3.0");
}

TEST_F(UpdateApplyTest, ApplySwitchesReloadsClosesOtherWindowsAndOnlyOnce) {
  make_bundle("26.3.0");
  // The resource is filed under "native" here, where the other tests use "desktop"; the apply
  // accepts either key.
  start(staged_json("26.3.0"), manifest_for("26.3.0", "native"));
  ASSERT_TRUE(update_apply(m_app, *m_state));

  // `previous` is null because no bundle was current before. The staged version and its digest are
  // cleared together.
  EXPECT_EQ(read_text(m_root / "state.json"),
            R"({"current":"26.3.0","previous":null,"staged":null,"pending":true,"stagedSha256":null,"failed":[]})");
  EXPECT_EQ(main_scripts(), std::vector<std::string>{"window.location.reload()"});
  EXPECT_FALSE(m_app.window("settings")) << "other windows are asked to close";
  auto status = update_status(*m_state);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), R"({"appVersion":"0.2.7","resVersion":"26.3.0","stagedVersion":null,"failedVersions":[],)"
                            R"("environment":"production","platform":"linux-x86_64"})");

  // The staged check comes before the pending check, so a repeated apply reports that nothing is
  // staged, even though the first is still unconfirmed.
  auto again = update_apply(m_app, *m_state);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), "没有已准备好的更新");
}

TEST_F(UpdateApplyTest, ConfirmationPrunesUnusedVersionsAndTrimsFailed) {
  make_bundle("26.3.0");
  make_bundle("26.2.20");  // previous
  make_bundle("26.1.0");   // unused: removed
  fs::create_directories(m_root / "versions" / "notes");
  fs::create_directories(m_app_data / "elsewhere");
  write_text(m_app_data / "elsewhere" / "keep.txt", "keep");
  // The name parses as a version and nothing refers to it, so only the symlink_status check keeps
  // the link from being set aside.
  fs::create_directory_symlink(m_app_data / "elsewhere", m_root / "versions" / "25.0.0");
  std::string failed;
  // Forty versions, 1.0.0 to 1.0.39. Confirmation keeps the last 32, so the oldest eight go and
  // 1.0.8 becomes the first.
  for (int i = 0; i < 40; ++i) failed += (i ? ",\"1.0." : "\"1.0.") + std::to_string(i) + "\"";
  start(R"({"current":"26.2.20","staged":"26.3.0","stagedSha256":")" + digest_a + R"(","pending":false,"failed":[)" +
            failed + "]}",
        manifest_for("26.3.0"));
  // Its name is not a version, so pruning has to pass over it.
  fs::create_directories(m_root / "versions" / ".tmpAbC123");  // an unpack in progress
  ASSERT_TRUE(update_apply(m_app, *m_state));

  // A confirmation for a version other than the current one succeeds without touching the state,
  // so the bundle stays pending and nothing is pruned.
  ASSERT_TRUE(update_healthy("26.3.1", *m_state)) << "another text changes nothing";
  EXPECT_TRUE(memory().pending);
  EXPECT_TRUE(fs::exists(m_root / "versions" / "26.1.0"));

  ASSERT_TRUE(update_healthy("26.3.0", *m_state));
  DiskState confirmed = memory();
  EXPECT_FALSE(confirmed.pending);
  ASSERT_EQ(confirmed.failed.size(), 32u);
  EXPECT_EQ(confirmed.failed.front(), "1.0.8");
  EXPECT_EQ(confirmed.failed.back(), "1.0.39");
  expect_memory_equals_file();
  EXPECT_TRUE(fs::exists(m_root / "versions" / "26.3.0"));
  EXPECT_TRUE(fs::exists(m_root / "versions" / "26.2.20"));
  EXPECT_FALSE(fs::exists(m_root / "versions" / "26.1.0"));
  EXPECT_TRUE(fs::is_symlink(m_root / "versions" / "25.0.0"));
  EXPECT_TRUE(fs::exists(m_app_data / "elsewhere" / "keep.txt"));
  EXPECT_TRUE(fs::exists(m_root / "versions" / "notes"));
  EXPECT_TRUE(fs::exists(m_root / "versions" / ".tmpAbC123"));
  // Unused directories are first renamed with this prefix under the mutex and then deleted before
  // update_healthy returns.
  for (const auto& entry : fs::directory_iterator(m_root / "versions"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-pruned")) << entry.path() << " left behind";

  // An unused version that pruning would take, but with `pending` already false the confirmation
  // returns before it gets that far.
  make_bundle("26.0.5");
  ASSERT_TRUE(update_healthy("26.3.0", *m_state));
  EXPECT_TRUE(fs::exists(m_root / "versions" / "26.0.5")) << "an already confirmed version prunes nothing";
}

TEST_F(UpdateApplyTest, WithoutConfirmationTheWatchdogRollsBackAndReloads) {
  make_bundle("26.3.0");
  start(staged_json("26.3.0"), manifest_for("26.3.0"), 150ms);
  ASSERT_TRUE(update_apply(m_app, *m_state));
  ASSERT_EQ(main_scripts().size(), 1u);

  // The watchdog lowers the count as its last step, after posting the restart, so at zero the task
  // is already queued for the pump below.
  for (int i = 0; i < 300 && m_state->watchdogs().load() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(m_state->watchdogs().load(), 0);
  DiskState rolled = memory();
  // There was no previous bundle, so the rollback leaves no current one and the built-in interface
  // is served.
  EXPECT_EQ(rolled.current, std::nullopt);
  EXPECT_FALSE(rolled.pending);
  EXPECT_EQ(rolled.failed, std::vector<std::string>{"26.3.0"});
  expect_memory_equals_file();
  m_app.pump();
  // Still just the reload from the apply: the rollback restarts the window instead of running a
  // script in it.
  EXPECT_EQ(main_scripts().size(), 1u);
  EXPECT_EQ(m_app.window("main")->restarts(), 1) << "a fresh start into the previous interface";
}

TEST_F(UpdateApplyTest, AConfirmedVersionIsLeftAloneByItsWatchdog) {
  make_bundle("26.3.0");
  start(staged_json("26.3.0"), manifest_for("26.3.0"), 100ms);
  ASSERT_TRUE(update_apply(m_app, *m_state));
  ASSERT_TRUE(update_healthy("26.3.0", *m_state));
  // Waits until the watchdog has woken and looked; checking earlier would prove nothing about it.
  for (int i = 0; i < 300 && m_state->watchdogs().load() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(memory().current, "26.3.0");
  EXPECT_TRUE(memory().failed.empty());
}

TEST_F(UpdateApplyTest, ARestartWhilePendingRollsBack) {
  make_bundle("26.3.0");
  make_bundle("26.2.20");
  // With the default watchdog of ten seconds, the rollback seen below comes from the second start
  // and not from the thread.
  start(R"({"current":"26.2.20","staged":"26.3.0","stagedSha256":")" + digest_a + R"(","pending":false})",
        manifest_for("26.3.0"));
  ASSERT_TRUE(update_apply(m_app, *m_state));
  // The program ends before the confirmation; the next start rolls back.
  auto restarted = init_updates_in(m_app_data, m_state->config());
  ASSERT_TRUE(restarted);
  auto guard = (*restarted)->inner().lock();
  const DiskState& state = (**guard.value()).state;
  EXPECT_EQ(state.current, "26.2.20");
  EXPECT_EQ(state.previous, std::nullopt);
  EXPECT_EQ(state.failed, std::vector<std::string>{"26.3.0"});
}

TEST_F(UpdateApplyTest, APageRequestDuringTheWatchdogsRollbackIsAnswered) {
  m_app.use_waiting_main();
  make_bundle("26.3.0");
  // An asset that exists in this bundle, so that requests have something to find until the
  // rollback.
  write_text(m_root / "versions" / "26.3.0" / "app.js", "js");
  start(staged_json("26.3.0"), manifest_for("26.3.0"), 100ms);
  ASSERT_TRUE(update_apply(m_app, *m_state));

  // The main thread serves page requests while the watchdog rolls back; the reload the
  // watchdog asks for reaches the main thread as a posted task, never while it holds the mutex.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (m_state->watchdogs().load() > 0 && std::chrono::steady_clock::now() < deadline) {
    // Asked from another thread so that the wait can be limited. This loop also does the pumping,
    // so a watchdog that held the mutex while waiting for the main thread would stall the request
    // past two seconds.
    auto served = std::async(std::launch::async, [&] { return serve_bundle_asset(*m_state, "quorvin://localhost/app.js"); });
    ASSERT_EQ(served.wait_for(2s), std::future_status::ready) << "a page request waits for the watchdog";
    (void)served.get();
    m_app.pump();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(m_state->watchdogs().load(), 0);
  // The restart may have been posted between the loop's last pump and its last look at the count.
  m_app.pump();
  EXPECT_EQ(memory().failed, std::vector<std::string>{"26.3.0"});
  EXPECT_EQ(m_app.m_waiting->restarts(), 1);
  EXPECT_FALSE(serve_bundle_asset(*m_state, "quorvin://localhost/app.js")) << "the built-in interface again";
}

// The time a new bundle has to confirm itself before it is rolled back.
TEST(UpdaterConfigDefaults, AnAppliedBundleHas45SecondsToConfirm) {
  // Checked on the plain struct and on the built configuration, so neither can drift from the
  // other.
  EXPECT_EQ(UpdaterConfig{}.watchdog_delay, 45s);
  EXPECT_EQ(build_update_config().watchdog_delay, 45s);
}

}  // namespace
}  // namespace quorvin::updater
