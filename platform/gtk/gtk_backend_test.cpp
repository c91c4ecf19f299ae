// The GTK backend with a real WebKit page, under a private Xvfb (1920x1080) and session bus.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include <gio/gunixfdlist.h>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/web_extension/sealed_file.hpp"
#include "platform/gtk/testing/backend_fixture.hpp"
#include "platform/gtk/testing/fake_tray_host.hpp"
#include "platform/gtk/testing/gui_session.hpp"

namespace quorvin::platform::gtk {
namespace {

using testing::pump_until;
using namespace fixture;

// Runs `work` on a worker thread while the main thread pumps, and answers its result.
template <class F>
auto off_main(F work) -> decltype(work()) {
  // The result sits in an optional because its type need not be default constructible. The worker
  // fills it before setting done, and the main thread reads it only after join, so the two never
  // touch it at once. The work has to end by itself: after 30 seconds pumping stops, but join
  // still waits.
  std::optional<decltype(work())> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(work());
    done = true;
  });
  pump_until([&] { return done.load(); }, std::chrono::seconds(30));
  worker.join();
  return std::move(*result);
}

// One display of 1920x1080 serves the whole test program. The geometry and monitor tests compute
// with exactly these numbers, so a change here has to be made there too.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto session = testing::GuiSession::start(1920, 1080);
    // The session is owned here until TearDown, which runs after the last test; each fixture has
    // by then ended its windows while the X server was still up.
    ASSERT_TRUE(session) << session.message();
    m_session = std::move(*session);
  }
  void TearDown() override { m_session.reset(); }

 private:
  std::unique_ptr<testing::GuiSession> m_session;
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object and deletes it, so the pointer kept here must not be deleted.
const auto* const gui_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// A fresh application and window "main", its page loaded, for each test: no test sees what
// another left in the page, the window or the observations.
class GtkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before the application, because the command and window handlers installed below write
    // into it as soon as the page loads.
    observed = new Observed();
    AppBuilder builder;
    builder.invoke_handler(
        [](CommandInvocation invocation) { return handle_command(*observed, std::move(invocation)); });
    builder.on_window_event([](App&, Window& window, const WindowEvent& event) {
      observed->window_events.emplace_back(window.label(), event);
      // Closing "main" is refused in each test, so a close request can be observed without losing
      // the window. Windows with other labels, such as "extra" and "crashy", are destroyed by the
      // same request.
      if (event.kind == WindowEvent::Kind::close_requested && window.label() == "main") close_request_prevent(event);
    });
    owned_backend = make_backend(Options{.automation = false, .ephemeral = true});
    backend = owned_backend.get();
    auto built = backend->build(std::move(builder), fixture_settings());
    ASSERT_TRUE(built) << built.message();
    // The handle lives on the heap so that a test can end the application early with delete. Such
    // a test must then set app to nullptr, as TearDown deletes it again and only a null pointer
    // makes that harmless.
    app = new std::shared_ptr<GtkApp>(std::static_pointer_cast<GtkApp>(*built));
    auto window = main_window();
    ASSERT_TRUE(window) << window.message();
    // Taking the report also removes it. A test that wants to look at a page load has to cause
    // another one and wait for a new "loaded".
    ASSERT_TRUE(pump_until([] { return observed->take("loaded").has_value(); })) << "the page did not load";
  }

  void TearDown() override {
    // Windows go before the next test's and before the X server does, so their web processes
    // end cleanly; the backend goes after its application.
    delete app;
    app = nullptr;
    // The condition is never true, so this pumps for the full 200 ms and lets the main loop handle
    // what the end of the application left pending.
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    owned_backend.reset();
    backend = nullptr;
    // Freed last: the handlers given to the builder reach the observations through this pointer,
    // and they may still run while the application and the backend come down.
    delete observed;
    observed = nullptr;
  }

  static Result<std::shared_ptr<Window>> main_window() {
    // Returns the window SetUp made when it still exists, so tests can call this freely to get a
    // handle; it builds and shows nothing new in that case.
    if (auto existing = (*app)->get_webview_window("main")) return existing;
    auto builder = window_builder_from_config(fixture_window("main", true));
    builder->on_navigation([](const std::string& url) {
      // Each URL the filter is asked about is recorded before the decision, so a test can tell a
      // navigation the filter refused from one that never got to it.
      observed->filtered_urls.push_back(url);
      return url.find("blocked") == std::string::npos;
    });
    return (*app)->window_build(std::move(*builder));
  }

  static GtkWebWindow& gtk_main_window() { return *(*app)->gtk_window("main"); }

  static Json wait_for_report(const std::string& name) {
    std::optional<Json> value;
    // The pump ends as soon as a report of that name has been taken. On a timeout the test is
    // marked failed but goes on with a null value, whose fields read as null, so the expectations
    // that follow fail too instead of throwing.
    pump_until([&] { return (value = observed->take(name)).has_value(); });
    EXPECT_TRUE(value) << "no report " << name;
    return value.value_or(Json());
  }

  static inline std::unique_ptr<Backend> owned_backend;
  static inline Backend* backend = nullptr;
  static inline std::shared_ptr<GtkApp>* app = nullptr;
  static inline Observed* observed = nullptr;
};

TEST_F(GtkBackendTest, PageLoadsOverAppSchemeAsSecureContext) {
  // The first page load was consumed by the set-up: reload and read it again.
  ASSERT_TRUE(gtk_main_window().reload());
  auto loaded = wait_for_report("loaded");
  EXPECT_EQ(loaded["secure"], true);
  EXPECT_EQ(loaded["origin"], "quorvin://localhost");
  EXPECT_EQ(loaded["href"], "quorvin://localhost/index.html");
  EXPECT_EQ(loaded["receiver"], "object");
  EXPECT_EQ(loaded["crypto"], "object");
}

TEST_F(GtkBackendTest, CommandsOverFetchReachTheHandlerAndRepliesKeepTheirKind) {
  // The page runs the whole set of commands and sends one report holding each result by name, so
  // the checks below need no further waiting. An exception in the page's script would appear under
  // "exception".
  ASSERT_TRUE(gtk_main_window().eval("quorvinTest.commands()"));
  auto results = wait_for_report("commands");
  EXPECT_FALSE(results.contains("exception")) << results["exception"];
  EXPECT_EQ(results["json"]["kind"], "json");
  // U+2028 is legal inside a JSON string but was long a line break in JavaScript source, so it
  // shows whether text survives the way to the handler and back unchanged.
  EXPECT_EQ(results["json"]["value"]["payload"], (Json{{"text", "讯岚 \u2028 ok"}, {"n", 7}}));
  EXPECT_EQ(results["json"]["value"]["header"], "header-value");
  EXPECT_EQ(results["bytes"]["kind"], "bytes");
  EXPECT_EQ(results["bytes"]["bytes"], (Json{255, 2, 1, 0, 'b'}));
  EXPECT_EQ(results["emptyBytes"]["kind"], "bytes");
  // An empty byte reply has to stay bytes: were the kind guessed from the body, nothing would tell
  // it from an empty JSON answer.
  EXPECT_EQ(results["emptyBytes"]["bytes"], Json::array());
  EXPECT_EQ(results["error"]["kind"], "error");
  EXPECT_EQ(results["error"]["value"], "出错了");
  EXPECT_EQ(results["async"]["kind"], "json");
  EXPECT_EQ(results["async"]["value"], 43);
  EXPECT_EQ(results["refused"]["value"], not_allowed_text("forbidden"));
  EXPECT_EQ(results["unknown"]["value"], not_found_text("nothing_here"));
  // A POST without a body and a GET both get an answer, never a hang or a crash.
  EXPECT_EQ(results["emptyJson"]["payload"], nullptr);
  // The GET is answered with the text that commands are accepted only from the app's page.
  EXPECT_EQ(results["get"], "命令只接受来自应用页面的请求");
}

TEST_F(GtkBackendTest, RepeatedWebProcessCrashesEndInANativeErrorPage) {
  // The crash count belongs to a window, so this test uses one of its own. It must not be "main",
  // whose close request the fixture refuses; the last lines rely on the window going away.
  auto built = (*app)->window_build(*window_builder_from_config(fixture_window("crashy", false)));
  ASSERT_TRUE(built) << built.message();
  auto& window = *(*app)->gtk_window("crashy");
  ::testing::internal::CaptureStderr();
  for (int crash = 1; crash <= 3; ++crash) {
    // The handler is called directly instead of killing a web process, which makes the number of
    // crashes and their reasons exact. Three in quick succession still leave the webview in place.
    window.handle_web_process_terminated(WEBKIT_WEB_PROCESS_CRASHED);
    EXPECT_FALSE(window.showing_crash_page()) << "crash " << crash;
  }
  // The fourth end within the short time is the one that gives up. Running out of memory counts
  // together with the crashes before it, although the reason differs.
  window.handle_web_process_terminated(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
  auto errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(window.showing_crash_page());
  // A GtkWindow holds a single child, so finding a label there shows that the webview was taken
  // out and replaced, not covered.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window.gtk_window()));
  ASSERT_TRUE(GTK_IS_LABEL(child));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child)), "界面进程多次异常退出，请重新启动讯岚。");
  // The message lists the reasons in the order they happened, three crashes and then the memory
  // limit, and names the window that is no longer reloaded.
  EXPECT_NE(errors.find("网页进程多次意外结束（崩溃、崩溃、崩溃、内存超限），窗口 crashy 不再重新加载"), std::string::npos)
      << errors;
  EXPECT_TRUE(window.close());
  pump_until([&] { return !(*app)->get_webview_window("crashy"); });
}

TEST(GtkOrigin, OnlyTheExactAppOriginCounts) {
  struct Case {
    const char* url;
    bool app_origin;
  };
  const Case cases[] = {
      {"quorvin://localhost/", true},
      {"quorvin://localhost", true},
      {"quorvin://localhost/index.html?x=1#y", true},
      {"QUORVIN://LOCALHOST/", true},
      {"quorvin://localhost:8080/", false},
      {"quorvin://localhost:/", false},
      {"quorvin://user@localhost/", false},
      {"quorvin://localhost.evil/", false},
      {"quorvin://other/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
  };
  // The accepted cases show that path, query and letter case do not matter. The refused ones
  // change one part each: a port, even an empty one as in "localhost:", a user name, a longer host
  // that merely begins with "localhost", or another scheme.
  for (const auto& c : cases) EXPECT_EQ(is_app_origin_url(c.url), c.app_origin) << c.url;
  EXPECT_TRUE(same_origin("http://127.0.0.1:27704/x", "http://127.0.0.1:27704/"));
  // A missing port equals the scheme's default, so http without a port matches port 80. The pairs
  // after this one differ in port or in scheme alone, and either is enough to make the origins
  // differ.
  EXPECT_TRUE(same_origin("http://127.0.0.1/x", "http://127.0.0.1:80/"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:27705/", "http://127.0.0.1:27704/"));
  EXPECT_FALSE(same_origin("https://127.0.0.1:27704/", "http://127.0.0.1:27704/"));
}

// An invoke message as the extension builds it, with the given fds in its list.
ObjectRef<WebKitUserMessage> invoke_message(const char* uri, std::vector<std::pair<std::string, std::string>> headers,
                                            const std::string& body, std::vector<int> fds = {}) {
  // The parameters have the shape (s, a(ss), ay): the URI, the header pairs and the body's bytes.
  // The "@" in the format hands over values that are already built, which the new tuple then owns.
  GVariantBuilder pairs;
  g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [name, value] : headers) g_variant_builder_add(&pairs, "(ss)", name.c_str(), value.c_str());
  GVariant* parameters = g_variant_new("(s@a(ss)@ay)", uri, g_variant_builder_end(&pairs),
                                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body.data(), body.size(), 1));
  WebKitUserMessage* message = nullptr;
  // Without descriptors the message gets no descriptor list at all, so the body can only be the
  // byte array.
  if (fds.empty()) {
    message = webkit_user_message_new("quorvin-invoke", parameters);
  } else {
    // The list takes over the descriptors and closes them when it is freed, so the caller must not
    // close or reuse them. That is why callers make a new file for each message.
    auto list = ObjectRef<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(fds.data(), int(fds.size())));
    message = webkit_user_message_new_with_fd_list("quorvin-invoke", parameters, list.get());
  }
  return ObjectRef<WebKitUserMessage>::retain(message);  // sinks the floating reference
}

TEST(GtkInvokeMessage, OnlyCommandsOfTheAppOriginAreRead) {
  // Each address misses in one way: a page instead of a command, a path that only begins like
  // /__ipc/ but lacks its slash, another host, a port, another scheme, and text that is no URL.
  const char* refused[] = {"quorvin://localhost/index.html", "quorvin://localhost/__ipcx", "quorvin://other/__ipc/echo",
                           "quorvin://localhost:1/__ipc/echo", "http://localhost/__ipc/echo", "not a url"};
  for (const char* uri : refused) {
    auto read = read_invoke_message(invoke_message(uri, {}, "{}").get());
    ASSERT_FALSE(read) << uri;
    EXPECT_EQ(read.message(), "未知的应用地址") << uri;
  }
  // The URI is a valid one here, so the refusal comes from the parameters alone: a tuple of one
  // string where three values are expected.
  auto wrong_shape = ObjectRef<WebKitUserMessage>::retain(
      webkit_user_message_new("quorvin-invoke", g_variant_new("(s)", "quorvin://localhost/__ipc/echo")));
  EXPECT_FALSE(read_invoke_message(wrong_shape.get()));
}

TEST(GtkInvokeMessage, ThePageCannotSetTheTransportsHeaders) {
  auto read = read_invoke_message(invoke_message("quorvin://localhost/__ipc/echo%20it",
                                                 {{"Origin", "https://evil.example"},
                                                  {"content-length", "1"},
                                                  {"Host", "evil.example"},
                                                  {"x-test", "kept"},
                                                  {"Content-Type", "application/json"}},
                                                 R"({"a":1})")
                                      .get());
  // The page's Origin is replaced by the app's, while its Host and Content-Length are dropped.
  // "content-length" is written in lower case and looked up as "Content-Length", so the names are
  // matched regardless of case. Other headers pass unchanged.
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->method, "POST");
  // The escape %20 is kept as sent: reading the message does not decode the URI.
  EXPECT_EQ(read->uri, "quorvin://localhost/__ipc/echo%20it");
  EXPECT_EQ(read->headers.get("Origin"), std::string(app_origin));
  EXPECT_FALSE(read->headers.get("Host"));
  EXPECT_FALSE(read->headers.get("Content-Length"));
  EXPECT_EQ(read->headers.get("x-test"), "kept");
  EXPECT_EQ(read->headers.get("Content-Type"), "application/json");
  EXPECT_EQ(std::string(read->body.begin(), read->body.end()), R"({"a":1})");
}

TEST(GtkInvokeMessage, ALargeBodyIsReadFromItsOneSealedFile) {
  Bytes bytes(200'000);
  // The pattern starts 7, 38, 69 and goes through all 256 byte values before it repeats, so a body
  // that was cut short, shifted or left as zeros does not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 31 + 7) & 0xFF);
  // Makes a new file on each call, since the message's descriptor list takes ownership of the one
  // it is given. Passing one descriptor twice would have it closed twice.
  auto file = [&] { return sealed::make_file(bytes.data(), bytes.size()); };
  const char* uri = "quorvin://localhost/__ipc/raw";
  auto read = read_invoke_message(invoke_message(uri, {}, "", {file()}).get());
  ASSERT_TRUE(read) << read.message();
  // Compared inside EXPECT_TRUE, so a failure does not print two buffers of 200,000 bytes.
  EXPECT_TRUE(read->body == bytes);
  // Two files, or a file beside a byte array, are not one body.
  EXPECT_FALSE(read_invoke_message(invoke_message(uri, {}, "", {file(), file()}).get()));
  EXPECT_FALSE(read_invoke_message(invoke_message(uri, {}, "x", {file()}).get()));
}

TEST_F(GtkBackendTest, NavigationsAwayFromTheAppOriginAreRefused) {
  auto& window = gtk_main_window();
  window.on_refused_navigation([](const std::string& url) { observed->refused_urls.push_back(url); });
  // Later checks compare the whole list, so URLs recorded before this point, while the page was
  // loading, must go.
  observed->filtered_urls.clear();
  const std::vector<std::string> foreign = {"http://localhost/", "quorvin://localhost:8080/", "quorvin://other/"};
  for (const auto& url : foreign) {
    // Refusals arrive from WebKit's process later than eval returns. Waiting for the list to grow
    // past its old size ties each refusal to the URL just tried before the next one starts.
    auto before = observed->refused_urls.size();
    ASSERT_TRUE(window.eval("location.href = " + script_literal(Json(url))));
    ASSERT_TRUE(pump_until([&] { return observed->refused_urls.size() > before; })) << url;
    EXPECT_EQ(observed->refused_urls.back(), url);
  }
  // The backend refuses those before the window's filter is asked.
  EXPECT_TRUE(observed->filtered_urls.empty());

  // An app-origin page goes to the filter, which may still refuse it.
  ASSERT_TRUE(window.eval("location.href = 'quorvin://localhost/blocked.html'"));
  ASSERT_TRUE(pump_until([] {
    return !observed->refused_urls.empty() && observed->refused_urls.back().find("blocked") != std::string::npos;
  }));
  // The list holds this single entry, which shows both that the filter was asked about the app's
  // own address and that none of the three foreign ones reached it.
  EXPECT_EQ(observed->filtered_urls, (std::vector<std::string>{"quorvin://localhost/blocked.html"}));

  // The page is still the one it was.
  ASSERT_TRUE(window.eval("quorvinTest.ping('after')"));
  auto ping = wait_for_report("ping");
  EXPECT_EQ(ping["href"], "quorvin://localhost/index.html");

  // And an allowed one proceeds.
  ASSERT_TRUE(window.eval("location.href = 'quorvin://localhost/second.html'"));
  auto loaded = wait_for_report("loaded");
  EXPECT_EQ(loaded["href"], "quorvin://localhost/second.html");
  // The observer writes into the fixture's observations, so it is taken off before they are freed.
  window.on_refused_navigation(nullptr);
}

TEST_F(GtkBackendTest, FramelessWindowSizeCenterAndMonitor) {
  auto window = main_window();
  ASSERT_TRUE(window);
  auto& gtk = gtk_main_window();
  EXPECT_FALSE(gtk_window_get_decorated(gtk.gtk_window()));
  EXPECT_EQ((*window)->title().value(), "讯岚 · Quorvin");

  auto monitor = (*window)->current_monitor();
  ASSERT_TRUE(monitor) << monitor.message();
  ASSERT_TRUE(monitor->has_value());
  // These are the dimensions the GUI session was started with; at scale factor 1 physical and
  // logical pixels are the same.
  EXPECT_EQ((*monitor)->physical_width, 1920);
  EXPECT_EQ((*monitor)->physical_height, 1080);
  EXPECT_EQ((*monitor)->scale_factor, 1);

  ASSERT_TRUE((*window)->set_min_size(LogicalSize{480, 700}));
  ASSERT_TRUE((*window)->set_size(LogicalSize{1152, 778}));
  // Called right after set_size and before show, so centring cannot read the new size from the
  // window system yet and has to use the requested one. A stale size would put the window
  // elsewhere, which the position check below would catch.
  ASSERT_TRUE((*window)->center());
  ASSERT_TRUE((*window)->show());
  EXPECT_TRUE(pump_until([&] {
    return (*window)->inner_size().value() == LogicalSize{1152, 778};
  })) << (*window)->inner_size()->width
      << "x" << (*window)->inner_size()->height;
  // Centred from the size asked for, even before the server confirmed it.
  auto placed = [&] {
    int x = -1, y = -1;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(gtk.gtk_window())), &x, &y);
    // For 1152x778 on 1920x1080 the origin is (768 / 2, 302 / 2), that is (384, 151).
    return x == (1920 - 1152) / 2 && y == (1080 - 778) / 2;
  };
  EXPECT_TRUE(pump_until(placed));

  // The minimum holds against a smaller request.
  ASSERT_TRUE((*window)->set_size(LogicalSize{300, 300}));
  EXPECT_TRUE(pump_until([&] {
    return (*window)->inner_size().value() == LogicalSize{480, 700};
  })) << (*window)->inner_size()->width
      << "x" << (*window)->inner_size()->height;
  // A size without width is an error, unlike one that is merely too small, which is raised to the
  // minimum.
  EXPECT_FALSE((*window)->set_size(LogicalSize{0, 10}));
}

TEST_F(GtkBackendTest, WorkerThreadsReachTheMainThread) {
  auto window = main_window();
  ASSERT_TRUE(window);
  auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> worker_done{false};
  // Both results start as errors, so a worker that never got an answer cannot pass for one that
  // did.
  Result<std::string> title = make_error("not asked");
  Result<bool> visible = make_error("not asked");
  bool posted = false;
  std::thread worker([&] {
    EXPECT_FALSE((*app)->on_main_thread());
    posted = bool((*app)->run_on_main_thread([&] { ran_on_main = std::this_thread::get_id() == main_id; }));
    // Window operations from a worker wait for the main thread's answer.
    title = (*window)->title();
    visible = (*window)->is_visible();
    worker_done = true;
  });
  // The main thread has to pump here rather than join at once: the worker's title and is_visible
  // calls are answered by this very thread, and blocking it would leave both waiting for each
  // other.
  EXPECT_TRUE(pump_until([&] { return worker_done && ran_on_main; }));
  worker.join();
  EXPECT_TRUE(posted);
  EXPECT_TRUE(ran_on_main);
  ASSERT_TRUE(title) << title.message();
  EXPECT_EQ(*title, "讯岚 · Quorvin");
  ASSERT_TRUE(visible);

  // A post from the main thread runs on a later turn, not inside the call.
  bool later = false;
  // Even on the main thread the closure is queued. Callers can therefore post while holding state
  // that the closure will change, without it running under them.
  ASSERT_TRUE((*app)->run_on_main_thread([&] { later = true; }));
  EXPECT_FALSE(later);
  EXPECT_TRUE(pump_until([&] { return later; }));
}

TEST_F(GtkBackendTest, EventsReachOnlyListeningPages) {
  auto& window = gtk_main_window();
  ASSERT_TRUE(window.eval("quorvinTest.listen('ping')"));
  EXPECT_EQ(wait_for_report("listening"), "ping");
  // Discards an event report that may have come in before the test's own, so the first one read
  // below is the first one sent below.
  observed->take("event");

  (*app)->emit_event("not-listened", Json(1));
  (*app)->emit_event("ping", Json{{"text", "讯岚\u2028</script>"}});
  // The thread is joined without pumping, so this call has to return without waiting for the main
  // thread; if it waited, the test would hang here.
  std::thread([] { (*app)->emit_to_window("main", "ping", Json(2)); }).join();
  (*app)->emit_to_window("nobody", "ping", Json(3));

  // "not-listened" was sent first, so getting "ping" as the first report shows that the page was
  // not told about an event nobody there listens to.
  auto first = wait_for_report("event");
  EXPECT_EQ(first["name"], "ping");
  EXPECT_EQ(first["payload"], (Json{{"text", "讯岚\u2028</script>"}}));
  auto second = wait_for_report("event");
  EXPECT_EQ(second["payload"], 2);
  // Two reports were taken for four sends: the unheard event and the one addressed to the unknown
  // label "nobody" left no trace, and neither caused an error.
  EXPECT_FALSE(observed->has("event"));
}

TEST_F(GtkBackendTest, FocusIsReportedToListenersAndThePage) {
  auto window = main_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(gtk_main_window().eval("quorvinTest.listen('window-focus-changed')"));
  wait_for_report("listening");
  ASSERT_TRUE((*window)->show());
  ASSERT_TRUE((*window)->set_focus());
  // Focus is granted by the X server some time after the request, so the state is polled. The
  // window has to be shown first, as X gives no focus to an unmapped window.
  EXPECT_TRUE(pump_until([&] { return (*window)->is_focused().value(); }));
  EXPECT_TRUE(pump_until([] { return observed->count_events("main", WindowEvent::Kind::focus_changed) > 0; }));
  auto event = wait_for_report("event");
  EXPECT_EQ(event["name"], "window-focus-changed");
  EXPECT_EQ(event["payload"], true);
}

// The filter that reads the focus events' mode runs for every window of the display: one left
// behind by a window that ended runs on the next window's focus events, on freed memory.
TEST_F(GtkBackendTest, FocusFiltersEndWithTheirWindowsHoweverTheyEnd) {
  // Polls because mapping and unmapping are reported by later events. The count covers the whole
  // display, so the expected number is the sum over all windows that are mapped at that moment.
  auto filters = [](std::size_t count) {
    return pump_until([count] { return GtkWebWindow::installed_focus_filters() == count; });
  };
  {
    // The handles taken in this block end with it, so none of them holds a window when the
    // application is deleted below.
    auto window = main_window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(filters(1)) << "mapped: " << GtkWebWindow::installed_focus_filters();
    ASSERT_TRUE((*window)->hide());
    EXPECT_TRUE(filters(0)) << "unmapped: " << GtkWebWindow::installed_focus_filters();
    ASSERT_TRUE((*window)->show());
    EXPECT_TRUE(filters(1)) << "mapped again: " << GtkWebWindow::installed_focus_filters();

    auto extra = (*app)->window_build(*window_builder_from_config(fixture_window("extra", true)));
    ASSERT_TRUE(extra) << extra.message();
    EXPECT_TRUE(filters(2)) << "a second window: " << GtkWebWindow::installed_focus_filters();
    ASSERT_TRUE((*extra)->close());
    // Read without pumping: a close on the main thread that nobody refuses has destroyed the
    // window and told the listeners by the time it returns.
    EXPECT_EQ(observed->count_events("extra", WindowEvent::Kind::destroyed), 1u);
    EXPECT_TRUE(filters(1)) << "destroyed: " << GtkWebWindow::installed_focus_filters();
  }
  // The application's end destroys its windows without telling anyone, unmap and destroy
  // handlers included.
  delete app;
  app = nullptr;
  EXPECT_TRUE(filters(0)) << "after the application: " << GtkWebWindow::installed_focus_filters();
}

TEST_F(GtkBackendTest, CloseRequestsCanBeRefusedOrDestroyTheWindow) {
  ASSERT_TRUE(main_window());
  auto builder = window_builder_from_config(fixture_window("extra", false));
  auto extra = (*app)->window_build(std::move(*builder));
  ASSERT_TRUE(extra) << extra.message();
  EXPECT_FALSE((*extra)->is_visible().value());
  // A label names one window at a time, so a second "extra" is refused while the first exists,
  // even though that one is hidden.
  auto duplicate = (*app)->window_build(*window_builder_from_config(fixture_window("extra", false)));
  EXPECT_FALSE(duplicate);

  // The listener refuses closing "main": it stays.
  ASSERT_TRUE((*app)->get_webview_window("main")->close());
  EXPECT_EQ(observed->count_events("main", WindowEvent::Kind::close_requested), 1u);
  EXPECT_NE((*app)->get_webview_window("main"), nullptr);

  // Nobody refuses "extra": it is destroyed and its handle answers errors from then on.
  std::atomic<bool> closed{false};
  // Closing from a worker takes the way through the main thread, which pumps meanwhile. The events
  // counted afterwards were recorded there, before the worker got its answer.
  std::thread worker([&] {
    EXPECT_TRUE((*extra)->close());
    closed = true;
  });
  EXPECT_TRUE(pump_until([&] { return closed.load(); }));
  worker.join();
  EXPECT_EQ(observed->count_events("extra", WindowEvent::Kind::close_requested), 1u);
  EXPECT_EQ(observed->count_events("extra", WindowEvent::Kind::destroyed), 1u);
  EXPECT_EQ((*app)->get_webview_window("extra"), nullptr);
  // The shared handle keeps the object alive after the application has forgotten the window, so
  // the call is valid and answers with an error instead of reaching the destroyed widget.
  auto after = (*extra)->show();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.message(), window_destroyed_text);
}

// A real pointer drag (XTest through xdotool) from a GTK drag source onto the page.
TEST_F(GtkBackendTest, DroppedFilesReachListenersAndThePage) {
  auto window = main_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE((*window)->show());
  ASSERT_TRUE(gtk_main_window().eval("quorvinTest.listen('drag-drop')"));
  EXPECT_EQ(wait_for_report("listening"), "drag-drop");
  observed->take("event");

  // The source is another program: a drag begun in this process delivers no files.
  std::string command = std::string("exec /usr/bin/python3 ") + QUORVIN_DRAG_SOURCE +
                        " file:///tmp/drop/a.txt file:///tmp/drop/b%20c.txt https://example.com/not-a-file";
  std::FILE* source = ::popen(command.c_str(), "r");
  ASSERT_TRUE(source);
  char line[16] = {};
  // The source writes "ready" before the pointer is moved, so the press does not land before its
  // window is there. Reading blocks, so it happens on a worker while the main thread pumps.
  ASSERT_TRUE(off_main([&] { return std::fgets(line, sizeof line, source) != nullptr; })) << "the drag source ended";
  ASSERT_EQ(std::string(line), "ready\n");

  // The main window sits centred at (384, 151) from the geometry test, or wherever it is now.
  int x = 0, y = 0;
  gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(gtk_main_window().gtk_window())), &x, &y);
  // The short move from 60 to 70 with the button down begins the drag; the two moves over the
  // page, with pauses, give the drag protocol time to offer its data before the release. For a
  // window at (384, 151) the drop falls at (694, 461).
  auto drag = "xdotool mousemove 60 60 mousedown 1 mousemove 70 70 sleep 0.1 mousemove " + std::to_string(x + 300) +
              " " + std::to_string(y + 300) + " sleep 0.3 mousemove " + std::to_string(x + 310) + " " +
              std::to_string(y + 310) + " sleep 0.3 mouseup 1";
  int status = off_main([&] { return std::system(drag.c_str()); });
  ASSERT_EQ(status, 0) << drag;

  ASSERT_TRUE(pump_until([] { return observed->count_events("main", WindowEvent::Kind::drag_drop) > 0; }));
  // Of the three addresses offered, the https one is left out because it is not a file, and %20 in
  // the second is decoded to a space.
  const std::vector<std::string> expected = {"/tmp/drop/a.txt", "/tmp/drop/b c.txt"};
  for (const auto& [label, event] : observed->window_events) {
    if (event.kind == WindowEvent::Kind::drag_drop) {
      EXPECT_EQ(event.paths, expected);
    }
  }
  auto event = wait_for_report("event");
  EXPECT_EQ(event["name"], "drag-drop");
  EXPECT_EQ(event["payload"], (Json{{"paths", expected}}));
  // WebKit's own handling of a file drop (opening the file) is a navigation, refused.
  ASSERT_TRUE(gtk_main_window().eval("quorvinTest.ping('after-drop')"));
  EXPECT_EQ(wait_for_report("ping")["href"].get<std::string>().rfind("quorvin://localhost/", 0), 0u);
  // pclose waits for the source to exit, so it too runs beside the pumping main thread.
  off_main([&] { return ::pclose(source); });

  // The same drag begun in this process (as a page's own drag is) ends without any files.
  auto before = observed->count_events("main", WindowEvent::Kind::drag_drop);
  GtkWidget* inside = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(inside), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(inside), 120, 120);
  // The same xdotool command is used again, and it presses at (60, 60). At the corner with 120x120
  // pixels this window covers that point, so the drag begins in it.
  gtk_window_move(GTK_WINDOW(inside), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(inside), area);
  GtkTargetEntry uri_list{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  auto provide = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    const char* uris[] = {"file:///tmp/drop/a.txt", nullptr};
    gtk_selection_data_set_uris(data, const_cast<char**>(uris));
  };
  // GTK's callbacks are plain function pointers made from lambdas without captures, so the flag
  // has to be static. It is reset on the next line because a static keeps its value if the test is
  // repeated.
  static std::atomic<bool> ended{false};
  ended = false;
  g_signal_connect(area, "drag-data-get", G_CALLBACK(provide), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { ended = true; }), nullptr);
  gtk_widget_show_all(inside);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(inside); }));
  ASSERT_EQ(off_main([&] { return std::system(drag.c_str()); }), 0) << drag;
  ASSERT_TRUE(pump_until([] { return ended.load(); })) << "the drag from this process did not end";
  // A missing event cannot be waited for, so the loop runs another 500 ms after the drag ended to
  // give a late delivery the chance to show up in the count.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(observed->count_events("main", WindowEvent::Kind::drag_drop), before);
  gtk_widget_destroy(inside);
}

// The page asks to move the window on a button press; the pointer then carries it along
// (GTK moves it itself when no window manager does).
TEST_F(GtkBackendTest, StartDraggingMovesTheWindowWithThePointer) {
  auto window = main_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE((*window)->show());
  auto& gtk = gtk_main_window();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk.gtk_window()));
  auto origin = [&] {
    int x = 0, y = 0;
    gdk_window_get_root_origin(gdk, &x, &y);
    return std::pair{x, y};
  };
  // Without a press there is nothing to drag with.
  EXPECT_FALSE((*window)->start_dragging());

  // The page has to report "armed" before the button goes down; otherwise the press could come
  // before its listener and no drag would be asked for.
  ASSERT_TRUE(gtk.eval("quorvinTest.armDrag()"));
  wait_for_report("armed");
  auto [x, y] = origin();
  // The button is pressed and left down, because dragging works only during a press. It is
  // released by the second command.
  auto press = "xdotool mousemove " + std::to_string(x + 200) + " " + std::to_string(y + 200) + " mousedown 1";
  ASSERT_EQ(off_main([&] { return std::system(press.c_str()); }), 0);
  // The page reports the reply to its drag command. The kind "json" is a normal answer, where a
  // refusal would come as "error".
  auto dragged = wait_for_report("drag");
  EXPECT_EQ(dragged["kind"], "json") << dragged.dump();

  auto move = "xdotool mousemove " + std::to_string(x + 260) + " " + std::to_string(y + 230) + " sleep 0.1 mousemove " +
              std::to_string(x + 300) + " " + std::to_string(y + 250) + " sleep 0.2 mouseup 1";
  ASSERT_EQ(off_main([&] { return std::system(move.c_str()); }), 0);
  EXPECT_TRUE(pump_until([&] {
    // The pointer goes from (200, 200) to (300, 250) relative to the window's first origin, so the
    // window has to move by the difference, 100 and 50.
    return origin() == std::pair{x + 100, y + 50};
  })) << origin().first - x
      << "," << origin().second - y;
}

TEST_F(GtkBackendTest, TrayWithoutStatusNotifierHostCountsAsAbsent) {
  auto menu = menu_new_with_items({*menu_item_new("tray-open", "打开", true, std::nullopt)});
  auto builder = tray_builder_new("test-tray");
  builder.icon = fixture_icon();
  builder.menu = *menu;
  tray_set_tooltip(builder, "讯岚");
  auto tray = (*app)->tray_build(std::move(builder));
  ASSERT_TRUE(tray) << tray.message();
  auto gtk_tray = (*app)->gtk_tray("test-tray");
  ASSERT_NE(gtk_tray, nullptr);
  // The icon is also written to a file, which hosts are pointed to by name. Its folder has owner
  // permissions only.
  auto path = gtk_tray->icon_path();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Until a host holds it, and once it is known that none does, the tray is absent.
  EXPECT_EQ((*app)->tray_by_id("test-tray"), nullptr);
  // The state starts as unknown and settles once the session bus has answered. tray_by_id treats
  // unknown and disconnected alike, while gtk_tray finds the icon in either state.
  ASSERT_TRUE(pump_until([&] { return gtk_tray->connection() != GtkTrayIcon::Connection::unknown; }));
  EXPECT_EQ(gtk_tray->connection(), GtkTrayIcon::Connection::disconnected);
  EXPECT_EQ((*app)->tray_by_id("test-tray"), nullptr);

  auto no_icon = tray_builder_new("no-icon");
  // A tray without an icon is an error at build time, not one that shows up empty later.
  EXPECT_FALSE((*app)->tray_build(std::move(no_icon)));
}

TEST_F(GtkBackendTest, TrayHeldByAHostIsPresentAndReportsMenuClicksAndActivation) {
  // The host is on the bus before the tray is built, so the item finds a watcher at its first
  // look. The reverse order is covered near the end, where a host comes back.
  auto host = testing::FakeTrayHost::start();
  ASSERT_TRUE(host) << host.message();
  std::vector<std::string> menu_events;
  int left_clicks = 0;
  auto builder = tray_builder_new("host-tray");
  builder.icon = fixture_icon();
  builder.menu = *menu_new_with_items({*menu_item_new("tray-open", "打开", true, std::nullopt),
                                       *menu_item_new("tray-quit", "退出", true, std::nullopt)});
  tray_set_tooltip(builder, "讯岚");
  builder.on_menu_event = [&](App&, const std::string& id) { menu_events.push_back(id); };
  builder.on_icon_event = [&](App&, const TrayIconEvent& event) {
    // The comparison adds 1 or 0. Only the release of a left click counts, so one activation
    // raises the number by one even if press and release were both reported.
    left_clicks +=
        event.kind == TrayIconEvent::Kind::click && event.button == MouseButton::left && event.state == ButtonState::up;
  };
  ASSERT_TRUE((*app)->tray_build(std::move(builder)));
  auto gtk_tray = (*app)->gtk_tray("host-tray");
  ASSERT_TRUE(pump_until([&] { return gtk_tray->connection() == GtkTrayIcon::Connection::connected; }));
  EXPECT_NE((*app)->tray_by_id("host-tray"), nullptr);

  // The item is looked up as "host_tray" although the id is "host-tray": D-Bus object paths allow
  // letters, digits and underscores, so the dash cannot be kept. The Id property below still has
  // the dash.
  auto item = off_main([&] { return (*host)->wait_for_item("host_tray"); });
  ASSERT_TRUE(item) << item.message();
  auto labels = off_main([&] { return (*host)->menu_labels(*item); });
  ASSERT_TRUE(labels) << labels.message();
  EXPECT_EQ(*labels, (std::vector<std::string>{"打开", "退出"}));

  // Not a menu: the host calls Activate on a left click and shows the menu on a right click.
  const std::pair<const char*, std::string> properties[] = {
      {"ItemIsMenu", "false"},
      {"Id", "host-tray"},
      {"Title", "讯岚"},
      {"ToolTip", "('', [], '讯岚', '')"},
      {"Status", "Active"},
      {"Category", "ApplicationStatus"},
      {"IconName", gtk_tray->icon_path().string()},
      {"Menu", gtk_tray->item_path() + "/Menu"},
  };
  // The values are compared in GVariant's text form. The tooltip has four parts, icon name,
  // pictures, title and text, and the tray's text goes into the title.
  for (const auto& [name, expected] : properties) {
    auto value = off_main([&] { return (*host)->property_text(*item, name); });
    ASSERT_TRUE(value) << name << ": " << value.message();
    EXPECT_EQ(*value, expected) << name;
  }
  auto pixmap = off_main([&] { return (*host)->property_text(*item, "IconPixmap"); });
  ASSERT_TRUE(pixmap) << pixmap.message();
  EXPECT_EQ(pixmap->rfind("[(", 0), 0u) << *pixmap;  // one image, not an empty list

  // The entries are clicked in the reverse of their menu order, so the ids recorded below prove
  // that each label leads to its own id and not just to the next one in the list.
  for (const char* label : {"退出", "打开"}) {
    auto clicked = off_main([&] { return (*host)->click(*item, label); });
    ASSERT_TRUE(clicked) << clicked.message();
  }
  EXPECT_TRUE(pump_until([&] { return menu_events.size() == 2; }));
  EXPECT_EQ(menu_events, (std::vector<std::string>{"tray-quit", "tray-open"}));
  EXPECT_EQ(left_clicks, 0);

  // Activate and SecondaryActivate are left clicks, not clicks of a menu entry.
  auto activated = off_main([&] { return (*host)->activate(*item); });
  ASSERT_TRUE(activated) << activated.message();
  EXPECT_TRUE(pump_until([&] { return left_clicks == 1; }));
  auto secondary = off_main([&] { return (*host)->secondary_activate(*item); });
  ASSERT_TRUE(secondary) << secondary.message();
  EXPECT_TRUE(pump_until([&] { return left_clicks == 2; }));
  EXPECT_EQ(menu_events.size(), 2u);

  // A host that asks the item for its menu gets it at the pointer, with working entries.
  auto asked = off_main([&] { return (*host)->context_menu(*item, 40, 40); });
  ASSERT_TRUE(asked) << asked.message();
  GtkWidget* popup = gtk_tray->context_menu();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(popup); }));
  GList* entries = gtk_container_get_children(GTK_CONTAINER(popup));
  ASSERT_EQ(g_list_length(entries), 2u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(entries, 1))), "退出");
  // Index 1 is the "tray-quit" entry checked above. The last argument closes the menu after
  // activation, which the wait for unmapping below depends on.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), GTK_WIDGET(g_list_nth_data(entries, 1)), TRUE);
  // Frees just the list that gtk_container_get_children allocated; the entries in it belong to the
  // menu.
  g_list_free(entries);
  EXPECT_EQ(menu_events, (std::vector<std::string>{"tray-quit", "tray-open", "tray-quit"}));
  EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(popup); }));
  EXPECT_EQ(left_clicks, 2);

  // A watcher that leaves takes the tray with it; one that comes back gets the item again.
  host->reset();
  ASSERT_TRUE(pump_until([&] { return gtk_tray->connection() == GtkTrayIcon::Connection::disconnected; }));
  EXPECT_EQ((*app)->tray_by_id("host-tray"), nullptr);
  host = testing::FakeTrayHost::start();
  ASSERT_TRUE(host) << host.message();
  ASSERT_TRUE(pump_until([&] { return gtk_tray->connection() == GtkTrayIcon::Connection::connected; }));
  // The item is looked up afresh, since the new host knows nothing of what the old one held. The
  // count of 3 afterwards shows that the click handler is still attached.
  auto again = off_main([&] { return (*host)->wait_for_item("host_tray"); });
  ASSERT_TRUE(again) << again.message();
  auto reactivated = off_main([&] { return (*host)->activate(*again); });
  ASSERT_TRUE(reactivated) << reactivated.message();
  EXPECT_TRUE(pump_until([&] { return left_clicks == 3; }));
}

// The loop itself, with an application of its own: set-up once at loop start, app_exit's
// code, and no hang or post after the end.
TEST(GtkBackendRun, SetupRunsOnceAndTheLoopEndsWithTheExitCode) {
  auto backend = make_backend(Options{.automation = false, .ephemeral = true});
  int setups = 0;
  std::shared_ptr<Window> window;
  AppBuilder builder;
  builder.setup([&](App& app) -> Result<void> {
    ++setups;
    // The window is built inside the set-up hook, as a program would do it. Its handle is kept
    // outside so that it can be used after the loop has ended.
    auto built = app.window_build(*window_builder_from_config(fixture_window("main", false)));
    if (!built) return built.error();
    window = *built;
    // Exit from a worker, as a tray or command handler might.
    std::thread([&app] { app.app_exit(7); }).detach();
    return success();
  });
  auto built = backend->build(std::move(builder), fixture_settings());
  ASSERT_TRUE(built) << built.message();
  auto& app = **built;
  EXPECT_EQ(backend->run(app), 7);
  EXPECT_EQ(setups, 1);
  // Once the loop has ended, a post is refused with an error instead of being queued where nothing
  // would run it.
  auto posted = app.run_on_main_thread([] {});
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.message(), loop_ended_text);
  ASSERT_NE(window, nullptr);
  // Starts as a success, so the failure expected below can come only from the call. The thread is
  // joined without pumping, which works because a window call made after the loop's end answers at
  // once instead of waiting for the main thread.
  Result<bool> visible = true;
  std::thread([&] { visible = window->is_visible(); }).join();
  EXPECT_FALSE(visible);
}

TEST(GtkBackendRun, FailedSetupEndsTheLoopWith101) {
  // Also a persistent profile: the website data lives in private folders of the app's own.
  auto data_home = std::filesystem::temp_directory_path() / ("quorvin-gtk-data-" + std::to_string(getpid()));
  // Set before the application is built, as that is when the profile folders are made. The process
  // id in the name keeps test programs running at the same time apart.
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  auto backend = make_backend(Options{.automation = false, .ephemeral = false});
  AppBuilder builder;
  builder.setup([](App&) -> Result<void> { return make_error("缺少主窗口配置"); });
  auto built = backend->build(std::move(builder), fixture_settings());
  ASSERT_TRUE(built) << built.message();
  auto profile = data_home / "app.quorvin.gtk-test" / "webview";
  // All four levels are checked, from the app's own folder down to data and cache, and they exist
  // once build returns, before the loop has run.
  for (const auto& dir : {profile.parent_path(), profile, profile / "data", profile / "cache"})
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << dir;
  ::testing::internal::CaptureStderr();
  // An error from the set-up hook is not returned to the caller as such: run prints its text on
  // standard error and answers 101. Capturing therefore has to begin before run.
  int code = backend->run(**built);
  auto text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_NE(text.find("Failed to setup app: 缺少主窗口配置"), std::string::npos) << text;
  // The variable belongs to the whole process, so it is removed to keep tests that run later from
  // using a folder that is deleted on the next line.
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(data_home);
}

}  // namespace
}  // namespace quorvin::platform::gtk
