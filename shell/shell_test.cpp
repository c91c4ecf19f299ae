// Start-up, set-up, window rules, tray and wake-up on the headless platform.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cache/message_cache.hpp"
#include "capture/screenshot_route.hpp"
#include "context/app_context.hpp"
#include "context/identity_key_path.hpp"
#include "files/attachment_handles.hpp"
#include "platform/headless/headless.hpp"
#include "shell/main_window.hpp"
#include "shell/notifications.hpp"
#include "shell/run_app.hpp"
#include "shell/tray.hpp"
#include "updater/updates.hpp"

namespace quorvin::shell {
namespace {

namespace fs = std::filesystem;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessBackend;

// Checks start-up from its plain rules up to a whole application on the headless platform. The
// first tests call the title, size and navigation rules directly with tables of cases. The others
// use a fixture that gives each test its own folders, builds the assembled application and runs
// the set-up hook by hand, as no event loop does it for them. Wake-ups are posted rather than run
// in place, so a test calls pump() before it looks at the window. Results are read from the
// window's state, the platform's operation log, the registered states and standard error.
TEST(Title, ByUiLanguage) {
  // Language and region are matched as whole parts: "zh_TWX" is not Taiwan and gets the simplified
  // title, and "zhx_TW" is not Chinese at all. An encoding suffix such as ".UTF-8" makes no
  // difference, and a dash works as well as an underscore.
  const std::pair<const char*, const char*> cases[] = {
      {"zh_TW.UTF-8", "訊嵐"},    {"zh_HK", "訊嵐"}, {"zh_MO.UTF-8", "訊嵐"}, {"zh-Hant", "訊嵐"},
      {"zh_CN.UTF-8", "讯岚"},    {"zh_SG", "讯岚"}, {"zh", "讯岚"},          {"zh_TWX", "讯岚"},
      {"en_US.UTF-8", "Quorvin"}, {"C", "Quorvin"},  {"", "Quorvin"},         {"zhx_TW", "Quorvin"},
  };
  for (const auto& [locale, title] : cases) EXPECT_EQ(main_window_title_for(locale), title) << locale;
}

TEST(SizeRule, MonitorTable) {
  auto entry = context::main_window_entry();
  struct Case {
    platform::Monitor monitor;
    platform::LogicalSize size;
    platform::LogicalSize min_size;
  };
  // Monitors are given in physical pixels and a scale, sizes in logical pixels. On 1920 by 1080 at
  // scale 1 the expected 1152 is 60% of the width and 778 is 72% of the height (777.6) rounded. A
  // larger monitor stops at 1200 by 800, a smaller one is held at 950 by 700 unless the monitor is
  // smaller still: 1280 by 720 at 1.5 is about 853 by 480 logical, which then bounds both the size
  // and the minimum height.
  const Case cases[] = {
      {{2560, 1440, 1}, {1200, 800}, {480, 700}},  {{1920, 1080, 1}, {1152, 778}, {480, 700}},
      {{1920, 1080, 1.5}, {950, 700}, {480, 700}}, {{1280, 720, 1.5}, {1280 / 1.5, 480}, {480, 480}},
      {{1024, 768, 1}, {950, 700}, {480, 700}},    {{800, 600, 1}, {800, 600}, {480, 600}},
  };
  for (const auto& c : cases) {
    auto sizing = main_window_size_rule(c.monitor, entry);
    // Compared with a small tolerance, since 1280 / 1.5 has no exact binary value.
    EXPECT_DOUBLE_EQ(sizing.size.width, c.size.width) << c.monitor.physical_width;
    EXPECT_DOUBLE_EQ(sizing.size.height, c.size.height) << c.monitor.physical_height;
    EXPECT_DOUBLE_EQ(sizing.min_size.width, c.min_size.width);
    EXPECT_DOUBLE_EQ(sizing.min_size.height, c.min_size.height);
  }
}

TEST(NavigationFilter, OnlyTheAppOrigin) {
  // Scheme and host are compared whole and without regard to case. A port makes another origin,
  // and a host that merely begins with "localhost" is refused, which a prefix test would let
  // through.
  const std::pair<const char*, bool> cases[] = {
      {"quorvin://localhost/index.html", true},
      {"quorvin://localhost/", true},
      {"QUORVIN://LOCALHOST/x", true},
      {"quorvin://localhost:8080/", false},
      {"http://localhost/", false},
      {"https://localhost/index.html", false},
      {"quorvin://evil.example/", false},
      {"quorvin://localhost.evil.example/", false},
      {"https://example.com/", false},
      {"about:blank", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(app_origin_check(url), allowed) << url;
}

// A fresh application on the headless platform with its own data and runtime folders.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short on purpose: the single-instance socket path below it must fit a UNIX address.
    static int counter = 0;
    // The process id separates test processes running side by side, the counter separates the
    // tests within one.
    root = fs::temp_directory_path() / ("qs-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(root);
    fs::create_directories(root / "run");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    // Built after the environment is set, so anything read while building already sees this test's
    // folders and language.
    context = context::build_app_context(context::embedded_asset_descriptor());
  }
  void TearDown() override { fs::remove_all(root); }

  // Builds the application but does not run its set-up hook: no window, tray or late state exists
  // until the test calls setup().
  std::shared_ptr<HeadlessApp> build(platform::AppSettings settings, platform::headless::Options options = {}) {
    // Each app gets its own runtime folder, and each after the first its own data folder: a
    // second app behind the same single-instance lock would hand over to the first and end the
    // test process.
    auto runtime = root / ("run" + std::to_string(++m_apps));
    fs::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The first application keeps `data`, so a test can put files there before building and have
    // set-up find them; a second one gets `data2`.
    auto data = m_apps == 1 ? root / "data" : root / ("data" + std::to_string(m_apps));
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    HeadlessBackend backend(options);
    auto app = backend.build(assemble_app(), std::move(settings));
    // The message is asked for only on failure, when there is one.
    EXPECT_TRUE(app) << (app ? "" : app.message());
    // The cast is valid because the headless backend built the application.
    return std::static_pointer_cast<HeadlessApp>(*app);
  }
  std::shared_ptr<HeadlessApp> build() { return build(context::app_settings(*context)); }

  // Runs the set-up as the event loop would when it is ready.
  Result<void> setup(HeadlessApp& app) { return app.builder().setup_hook()(app); }

  fs::path root;
  std::unique_ptr<context::AppContext> context;
  // Counts within one test, since each test gets a new fixture object, unlike the static counter
  // in SetUp().
  int m_apps = 0;
};

TEST_F(Startup, AssemblesPluginsAndEarlyStatesInOrder) {
  auto builder = assemble_app();
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins()) names.push_back(plugin.name);
  // Compares the whole list, so an added, missing or moved plugin fails here.
  EXPECT_EQ(names,
            (std::vector<std::string>{"single-instance", "dialog", "notification", "global-shortcut", "opener"}));
  auto app = build();
  EXPECT_TRUE(app->state<capture::ScreenshotRouteState>());
  EXPECT_TRUE(app->state<files::AttachmentHandles>());
  // This state is registered by the set-up hook, which has not run yet.
  EXPECT_FALSE(app->state<NotificationState>());
}

TEST_F(Startup, SetupBuildsSizesShowsMainWindowAndRegistersStates) {
  auto app = build();
  ASSERT_TRUE(setup(*app));
  auto window = app->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(*window->title(), "讯岚");
  EXPECT_FALSE(window->builder().config.decorations);
  EXPECT_EQ(*window->inner_size(), (platform::LogicalSize{1152, 778}));
  EXPECT_EQ(window->min_size(), (platform::LogicalSize{480, 700}));
  EXPECT_TRUE(*window->is_visible());
  auto operations = app->operations();
  // The order matters to the user: the window gets its limits, size and place before it is shown,
  // so it does not jump on screen, and the tray comes last.
  std::vector<std::string> expected = {"window_build:main",   "main.current_monitor", "main.set_min_size",
                                       "main.set_size",       "main.center",          "main.show",
                                       "tray_build:main-tray"};
  // Keeps only the expected names, in the order of the log. Other operations may come between, but
  // a missing, repeated or misplaced one makes the lists differ.
  std::vector<std::string> seen;
  for (const auto& operation : operations)
    if (std::find(expected.begin(), expected.end(), operation) != expected.end()) seen.push_back(operation);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(app->state<NotificationState>());
  auto key_path = app->state<context::IdentityKeyPath>();
  ASSERT_TRUE(key_path);
  EXPECT_EQ(key_path->path, root / "data" / "app.quorvin.desktop" / "identity-key");
  EXPECT_TRUE(app->state<cache::MessageCache>());
  // Only the owner may enter the folder, which holds the identity key.
  EXPECT_EQ(fs::status(root / "data" / "app.quorvin.desktop").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(root / "data" / "app.quorvin.desktop" / "updates" / "production" / "state.json"));
}

TEST_F(Startup, NoMonitorKeepsTheConfiguredSize) {
  // With no monitor the size rule has nothing to work from: the window keeps the configured 950 by
  // 700, gets no minimum size and must still be shown.
  auto app = build(context::app_settings(*context), platform::headless::Options{std::nullopt});
  ASSERT_TRUE(setup(*app));
  auto window = app->window("main");
  EXPECT_EQ(*window->inner_size(), (platform::LogicalSize{950, 700}));
  EXPECT_FALSE(window->min_size().has_value());
  EXPECT_TRUE(*window->is_visible());
}

TEST_F(Startup, SetupFailures) {
  auto settings = context::app_settings(*context);
  // Without a window entry set-up has nothing to build and must end with an error of its own.
  settings.windows.clear();
  auto no_window = build(settings);
  auto failed = setup(*no_window);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "缺少主窗口配置");

  fs::remove_all(root / "data");
  auto no_icon_settings = context::app_settings(*context);
  no_icon_settings.default_window_icon.reset();
  auto no_icon = build(no_icon_settings);
  failed = setup(*no_icon);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "未配置应用托盘图标");
  // The tray is built after the window is shown, so a missing icon fails set-up with the window
  // already visible.
  EXPECT_TRUE(*no_icon->window("main")->is_visible());
}

TEST_F(Startup, CloseHidesToTrayOnlyWhileATrayExists) {
  auto app = build();
  ASSERT_TRUE(setup(*app));
  // The close is answered by hiding: the window object stays and no exit code is set, so the tray
  // can bring it back.
  app->request_close("main");
  ASSERT_TRUE(app->window("main"));
  EXPECT_FALSE(*app->window("main")->is_visible());
  EXPECT_FALSE(app->exit_code());

  app->click_tray_menu("main-tray", "tray-open");
  EXPECT_FALSE(*app->window("main")->is_visible());  // posted, not run in place
  app->pump();
  EXPECT_TRUE(*app->window("main")->is_visible());
  EXPECT_TRUE(*app->window("main")->is_focused());

  app->click_tray_menu("main-tray", "tray-quit");
  // Quitting sets the exit code in place, without a pump(), unlike opening.
  EXPECT_EQ(app->exit_code(), 0);
}

// Without a tray there is no way back from a hidden window: the window is minimised, and the
// program keeps running (and receiving messages).
TEST_F(Startup, CloseWithoutTrayMinimisesAndKeepsRunning) {
  auto bare = build();
  // setup() is left out on purpose, because it would create the tray; the window is therefore
  // built and shown by hand.
  platform::WindowBuilder builder;
  builder.config = context::main_window_entry();
  ASSERT_TRUE(bare->window_build(builder));
  auto window = bare->window("main");
  ASSERT_TRUE(window->show());
  bare->request_close("main");
  ASSERT_EQ(bare->window("main"), window);
  // A minimised window still counts as visible, so both flags are needed to tell this from hiding.
  EXPECT_TRUE(*window->is_visible());
  EXPECT_TRUE(*window->is_minimized());
  EXPECT_FALSE(bare->exit_code());

  schedule_main_window_wakeup(*bare);
  bare->pump();
  EXPECT_FALSE(*window->is_minimized());
  EXPECT_TRUE(*window->is_focused());

  // Even when minimising fails, the close must not go through: the error is reported, and the
  // window and the program stay.
  window->fail_next("minimize", "最小化失败");
  ::testing::internal::CaptureStderr();
  bare->request_close("main");
  auto errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("无法将主窗口最小化：最小化失败\n"), std::string::npos) << errors;
  EXPECT_TRUE(bare->window("main"));
  EXPECT_FALSE(bare->exit_code());
}

TEST_F(Startup, TrayIconEventsAndWakeUp) {
  auto app = build();
  ASSERT_TRUE(setup(*app));
  auto window = app->window("main");
  using Event = platform::TrayIconEvent;
  struct Case {
    Event event;
    bool wakes;
  };
  // Only the release of the left button and a double click wake the window. The press is ignored,
  // or one click would wake it twice.
  const Case cases[] = {
      {{Event::Kind::click, platform::MouseButton::left, platform::ButtonState::down}, false},
      {{Event::Kind::click, platform::MouseButton::left, platform::ButtonState::up}, true},
      {{Event::Kind::double_click, platform::MouseButton::left, platform::ButtonState::up}, true},
      {{Event::Kind::click, platform::MouseButton::right, platform::ButtonState::up}, false},
      {{Event::Kind::click, platform::MouseButton::middle, platform::ButtonState::up}, false},
      {{Event::Kind::enter, platform::MouseButton::left, platform::ButtonState::up}, false},
  };
  for (const auto& c : cases) {
    // Hidden again for each case, so a wake-up from the case before cannot pass for this one.
    ASSERT_TRUE(window->hide());
    app->tray_icon_event("main-tray", c.event);
    app->pump();
    EXPECT_EQ(*window->is_visible(), c.wakes);
  }

  ASSERT_TRUE(window->minimize());
  // No "--capture" among the arguments, so this takes the wake-up path. The window must come back
  // at the size it had.
  on_second_instance(*app, {"--extra", "arg"}, "/elsewhere");
  app->pump();
  EXPECT_FALSE(*window->is_minimized());
  EXPECT_TRUE(*window->is_focused());
  EXPECT_EQ(*window->inner_size(), (platform::LogicalSize{1152, 778}));
}

TEST_F(Startup, WakeUpFailuresGoToStandardError) {
  auto app = build();
  ASSERT_TRUE(setup(*app));
  // Each part makes one step fail: showing, hiding, and then posting itself, once the loop has
  // ended. The wake-up has to be pumped for its error to appear, while the last error comes from
  // the scheduling call, so nothing is pumped after it.
  app->window("main")->fail_next("show", "显示失败");
  ::testing::internal::CaptureStderr();
  schedule_main_window_wakeup(*app);
  app->pump();
  app->window("main")->fail_next("hide", "隐藏失败");
  app->request_close("main");
  app->end_loop();
  schedule_main_window_wakeup(*app);
  auto errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("无法打开主窗口：显示失败\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("无法将主窗口隐藏到托盘：隐藏失败\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("无法安排主窗口唤起："), std::string::npos) << errors;
  EXPECT_TRUE(*app->window("main")->is_visible());  // the close stays refused
}

TEST_F(Startup, EveryHtmlPageOfTheAppOriginCarriesThePagePolicy) {
  // A downloaded bundle with a page the built-in table does not list.
  auto production = root / "data" / "app.quorvin.desktop" / "updates" / "production";
  // The bundle is written before the application is built, so that set-up finds it as the current
  // one. It lies under `data`, the folder of the first application.
  fs::create_directories(production / "versions" / "26.3.0");
  std::ofstream(production / "versions" / "26.3.0" / "release.json") << R"({"schemaVersion":1,"resVersion":"26.3.0"})";
  std::ofstream(production / "versions" / "26.3.0" / "index.html") << "<!doctype html>bundle";
  std::ofstream(production / "versions" / "26.3.0" / "extra.html") << "<!doctype html><script>alert(1)</script>";
  std::ofstream(production / "versions" / "26.3.0" / "extra.js") << "export {}";
  std::ofstream(production / "state.json")
      << R"({"current":"26.3.0","previous":null,"staged":null,"pending":false,"stagedSha256":null,"failed":[]})";
  auto app = build();
  ASSERT_TRUE(setup(*app));
  auto window = std::static_pointer_cast<platform::headless::HeadlessWindow>(app->window("main"));
  // Asks the window for a path as the page would, so the answer has passed through the resource
  // hook and the page policy.
  auto get = [&](const char* path) {
    platform::HttpRequest request;
    request.uri = std::string("quorvin://localhost") + path;
    return window->request(request);
  };
  const auto& policy = context->config.content_security_policy;
  // A page found only in the bundle, the root, and a path with no file of its own in this test:
  // the last two must be answered as HTML pages as well.
  for (const char* path : {"/extra.html", "/", "/chat/12"}) {
    auto page = get(path);
    EXPECT_EQ(page.status, 200) << path;
    ASSERT_TRUE(page.headers.contains("Content-Security-Policy")) << path;
    // `rfind` from position 0 tests for a prefix. Only the part of the policy before "script-src"
    // is compared, so what the served header holds from there on may differ from the configured
    // text.
    EXPECT_EQ(page.headers.get("Content-Security-Policy")->rfind(policy.substr(0, policy.find("script-src")), 0), 0u)
        << path;
  }
  // The policy belongs to pages, so a script is served without it.
  EXPECT_FALSE(get("/extra.js").headers.contains("Content-Security-Policy"));
}

TEST_F(Startup, ResourceHookServesTheActiveBundle) {
  auto data = root / "data" / "app.quorvin.desktop";
  auto state = updater::init_updates_in(data);
  ASSERT_TRUE(state) << state.message();
  auto hook = frontend_resource_hook(*state);
  platform::HttpRequest request;
  request.uri = "quorvin://localhost/index.html";
  platform::HttpResponse response;
  response.status = 200;
  response.headers.set("Content-Type", "text/html");
  response.headers.set("Content-Security-Policy", "default-src 'self'");
  response.body = {'e', 'm', 'b'};
  // Kept as the untouched answer: first to show that the hook changes nothing while no bundle is
  // active, then as the starting point of each later request.
  auto unchanged = response;
  hook(request, response);
  EXPECT_EQ(response.body, unchanged.body);
  EXPECT_EQ(response.headers.entries(), unchanged.headers.entries());

  // An active bundle replaces body and type, forbids caching and keeps the other headers.
  auto production = data / "updates" / "production";
  fs::create_directories(production / "versions" / "26.3.0");
  std::ofstream(production / "versions" / "26.3.0" / "release.json") << R"({"schemaVersion":1,"resVersion":"26.3.0"})";
  std::ofstream(production / "versions" / "26.3.0" / "index.html") << "<!doctype html>bundle";
  std::ofstream(production / "state.json")
      << R"({"current":"26.3.0","previous":null,"staged":null,"pending":false,"stagedSha256":null,"failed":[]})";
  // Initialised again after the files were written, so that this state has the bundle as current;
  // the first one was made without it.
  auto active = updater::init_updates_in(data);
  ASSERT_TRUE(active) << active.message();
  auto bundle_hook = frontend_resource_hook(*active);
  request.uri = "quorvin://localhost/";
  response = unchanged;
  // Three bytes is right for the old body "emb" but not for the 21 bytes of the bundle's page, so
  // the hook has to remove the header.
  response.headers.set("Content-Length", "3");
  bundle_hook(request, response);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "<!doctype html>bundle");
  EXPECT_EQ(response.headers.get("Content-Type"), "text/html");
  EXPECT_EQ(response.headers.get("Cache-Control"), "no-store");
  EXPECT_FALSE(response.headers.contains("Content-Length"));
  EXPECT_EQ(response.headers.get("Content-Security-Policy"), "default-src 'self'");

  // An empty file of a bundle answers 404 with its type, as a missing one does with text/plain.
  std::ofstream(production / "versions" / "26.3.0" / "empty.js").close();
  // The file was written after the hook was made, and its own type in the answer shows that files
  // are looked up for each request.
  request.uri = "quorvin://localhost/empty.js";
  response = unchanged;
  bundle_hook(request, response);
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.headers.get("Content-Type"), "text/javascript");
  request.uri = "quorvin://localhost/missing.js";
  response = unchanged;
  bundle_hook(request, response);
  // With a bundle active, a missing file does not fall back to the built-in answer, although the
  // hook was handed one with status 200.
  EXPECT_EQ(response.status, 404);
}

}  // namespace
}  // namespace quorvin::shell
