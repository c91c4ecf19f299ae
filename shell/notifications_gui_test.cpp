// Toasts on the GTK platform, on a private session bus: a stand-in notification server (with
// and without markup, and one that never answers) and dunst receive the toasts; a click must
// wake window "main" and reach the page's listener, and a hung server must not hang the page.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/testing/gui_session.hpp"
#include "shell/dispatcher.hpp"
#include "shell/notifications.hpp"

namespace quorvin::shell {
namespace {

using platform::Json;
using platform::gtk::testing::pump_until;
using platform::gtk::testing::settle_session_bus;

// The script is a file of its own because the policy sent with the page, default-src 'self', does
// not allow inline scripts.
constexpr const char* page_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/app.js"></script></head><body>notifications</body></html>)";

constexpr const char* page_js = R"js(
const call = (command, body) => fetch("/__ipc/" + command, {
  method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
window.__quorvin_native.attach({
  event(name, payload) { call("report", { name, payload }); },
  channel() {},
});
// The test makes the page call a command; the reply comes back as a report named `tag`.
window.quorvinTest = {
  run(tag, command, body) {
    call(command, body).then(async (response) =>
      call("report", { name: tag, kind: response.headers.get("x-quorvin-reply"), body: await response.text() }));
  },
};
call("event.listen", { event: "open-notification-conversation" }).then(() => call("report", { name: "ready" }));
)js";

class PageAssets : public platform::AssetServer {
 public:
  platform::HttpResponse serve(const platform::HttpRequest& request) const override {
    platform::HttpResponse response;
    auto path = platform::parse_url(request.uri).value_or(platform::UrlParts{}).path;
    // Every path other than "/app.js" gets the HTML page.
    std::string body = path == "/app.js" ? page_js : page_html;
    response.headers.set("Content-Type", path == "/app.js" ? "text/javascript" : "text/html");
    response.headers.set("Content-Security-Policy", "default-src 'self'");
    response.body.assign(body.begin(), body.end());
    return response;
  }
};

struct OpenGate : platform::CommandGate {
  bool allows(std::string_view, std::string_view) const override { return true; }
};

// What the page reported, in order; written by command handlers on the main thread.
struct Reports {
  std::vector<Json> items;
  // Removes and returns the oldest report of that name and leaves the others in place. Repeated
  // calls thus go through equal names in the order they came, and an empty result means there is
  // none left.
  std::optional<Json> take(const std::string& name) {
    for (auto it = items.begin(); it != items.end(); ++it) {
      if ((*it)["name"] != name) continue;
      auto found = *it;
      items.erase(it);
      return found;
    }
    return std::nullopt;
  }
};

// The stand-in server (notifications_fake_server.py), driven over its standard input and output.
class FakeServer {
 public:
  static std::unique_ptr<FakeServer> start(std::vector<std::string> arguments = {}) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps these pipe ends out of programs started later, such as a second server.
    // The copies made by dup2 do not carry the flag, so the child's standard input and output
    // survive execv.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
      // The kernel ends the child when its parent dies, so a crashed test leaves no server behind.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(QUORVIN_FAKE_NOTIFICATIONS)};
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv("/usr/bin/python3", argv.data());
      // Reached only if execv failed. _exit leaves without running the exit handlers the child
      // inherited from the test process.
      _exit(127);
    }
    // The parent gives up the child's ends; otherwise its own copy of the write end would keep
    // read_line from seeing the end of the output.
    close(to_child[0]);
    close(from_child[1]);
    // Owned before the handshake, so a server that does not say "ready" is stopped by the
    // destructor when null is returned.
    std::unique_ptr<FakeServer> server(new FakeServer(pid, to_child[1], from_child[0]));
    if (server->read_line() != "ready") return nullptr;
    return server;
  }
  ~FakeServer() { stop(); }

  // May be called more than once: the tests stop a server early and the destructor then finds the
  // pid already cleared. waitpid returns after the process has ended, so its successor does not
  // compete with it.
  void stop() {
    if (m_pid <= 0) return;
    close(m_in);
    close(m_out);
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  // One line out, one line back. A short write or a missing answer gives an empty string, which
  // the comparisons in the tests then report.
  std::string request(const std::string& line) {
    std::string text = line + "\n";
    if (write(m_in, text.data(), text.size()) != ssize_t(text.size())) return "";
    return read_line();
  }
  // Parsing does not throw: text that is not JSON, such as an empty answer, gives a discarded
  // value.
  Json calls() { return Json::parse(request("calls"), nullptr, false); }

 private:
  FakeServer(pid_t pid, int in, int out) : m_pid(pid), m_in(in), m_out(out) {}

  // One read may bring part of a line or more than one, so what follows the newline stays in the
  // buffer for the next call. The limit of 10 seconds holds for each wait, not for the whole line;
  // a time-out, an error or the end of the output gives an empty string.
  std::string read_line() {
    while (true) {
      if (auto end = m_buffer.find('\n'); end != std::string::npos) {
        auto line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      pollfd wait{m_out, POLLIN, 0};
      int ready = poll(&wait, 1, 10000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return "";
      char chunk[4096];
      auto n = read(m_out, chunk, sizeof chunk);
      if (n <= 0) return "";
      m_buffer.append(chunk, std::size_t(n));
    }
  }

  pid_t m_pid;
  int m_in;
  int m_out;
  std::string m_buffer;
};

// The exit status and standard output of a short command (dunstctl).
std::pair<int, std::string> run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return {-1, ""};
  char chunk[512];
  while (auto n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as does one that could not be
  // started.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// dunst on the test's bus and display, with its packaged configuration.
class Dunst {
 public:
  static std::unique_ptr<Dunst> start() {
    char dir[] = "/tmp/quorvin-dunst-XXXXXX";
    if (!mkdtemp(dir)) return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      setenv("XDG_CONFIG_HOME", dir, 1);  // empty: the packaged dunstrc holds
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      execlp("dunst", "dunst", nullptr);
      _exit(127);
    }
    std::unique_ptr<Dunst> dunst(new Dunst(pid, dir));
    // dunstctl succeeds only once dunst answers on the bus, so this waits for the daemon to be
    // usable and not just for its process to exist.
    if (!pump_until([] { return run_command("dunstctl is-paused").first == 0; })) return nullptr;
    return dunst;
  }
  ~Dunst() {
    kill(m_pid, SIGTERM);
    // Waits for dunst to end before its configuration directory is removed.
    waitpid(m_pid, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

 private:
  Dunst(pid_t pid, std::string dir) : m_pid(pid), m_dir(std::move(dir)) {}
  pid_t m_pid;
  std::string m_dir;
};

// One X server, bus, application and window for the whole suite: GTK keeps its display for
// the life of the process, and each scenario starts only the servers it needs.
class NotificationToasts : public ::testing::Test {
 protected:
  // The order matters: the display and bus come first, then the application with its handler, then
  // the notification state, and last the window whose page calls into all of them.
  static void SetUpTestSuite() {
    auto started = platform::gtk::testing::GuiSession::start(1280, 800);
    ASSERT_TRUE(started) << started.message();
    // Held by a plain pointer, as are the application and window below, so that TearDownTestSuite
    // decides when they end and not static destruction.
    session = std::move(*started).release();

    platform::AppBuilder builder;
    builder.add_plugin(platform::plugin_notification());
    builder.invoke_handler([](platform::CommandInvocation invocation) {
      // Only "report" is answered here; all other commands take the real dispatcher, so calls made
      // by the page run the production path.
      if (invocation.command != "report") return dispatch_command(std::move(invocation));
      reports.items.push_back(std::get<Json>(invocation.payload));
      // The page's fetch needs an answer to a report as well.
      invocation.responder.resolve(platform::CommandReply::null());
      return true;
    });
    platform::AppSettings settings;
    settings.identifier = "app.quorvin.notifications-test";
    settings.product_name = "Quorvin";
    settings.version = "0.2.7";
    settings.gate = std::make_shared<OpenGate>();
    settings.assets = std::make_shared<PageAssets>();
    auto backend = platform::gtk::make_backend({.automation = false, .ephemeral = true});
    auto built = backend->build(std::move(builder), std::move(settings));
    ASSERT_TRUE(built) << built.message();
    app = new std::shared_ptr<platform::App>(*built);
    ASSERT_TRUE(setup_notifications(**app));
    // Borrowed: the application owns the state, so the pointer must not be used after the
    // application is deleted.
    state = (*app)->state<NotificationState>().get();

    platform::WindowConfig config;
    config.label = "main";
    config.url = "index.html";
    config.width = 600;
    config.height = 500;
    config.visible = true;
    auto window_builder = platform::window_builder_from_config(config);
    ASSERT_TRUE(window_builder);
    auto built_window = (*app)->window_build(std::move(*window_builder));
    ASSERT_TRUE(built_window) << built_window.message();
    window = new std::shared_ptr<platform::Window>(*built_window);
    // Before this report the page has no listener, and a click's event could be lost.
    ASSERT_TRUE(pump_until([] { return reports.take("ready").has_value(); })) << "the page did not load";
  }
  static void TearDownTestSuite() {
    if (window) {
      EXPECT_TRUE((*window)->close());
    }
    // The predicate never holds, so the loop runs for the full 200 ms and can handle the close
    // before the objects are deleted, window first and display session last.
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    delete window;
    delete app;
    delete session;
  }
  void SetUp() override {
    if (!window) FAIL() << "the suite's set-up failed";
    // Reports left over from one test must not satisfy a wait in the next.
    reports.items.clear();
  }

  Result<void> show(const std::string& id, const std::string& conversation, const std::string& session_id,
                    const std::string& title = "t", const std::string& body = "b") {
    Json entry = {
        {"id", id}, {"conversationId", conversation}, {"sessionId", session_id}, {"title", title}, {"body", body}};
    // No conversation is passed as being viewed, so the notification is not held back although
    // window "main" may have the focus.
    return show_message_notification(**app, *state, *read_message_notification(entry), std::nullopt);
  }
  std::optional<Json> wait_report(const std::string& name,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<Json> found;
    // Takes the report while the main loop runs, which is needed because the page's commands are
    // handled on this same thread. Empty after the time-out.
    pump_until([&] { return (found = reports.take(name)).has_value(); }, timeout);
    return found;
  }
  // Hides window "main", so that a click has to wake it.
  void hide_window() {
    ASSERT_TRUE((*window)->hide());
    // Waits until the window is really hidden; otherwise the later visibility check could pass
    // without any waking.
    ASSERT_TRUE(pump_until([&] { return !*(*window)->is_visible(); }));
  }
  void expect_woken_and_opened(const std::string& conversation, const std::string& session_id) {
    auto opened = wait_report("open-notification-conversation");
    ASSERT_TRUE(opened) << "the click did not reach the page";
    // Visibility is checked at once because the window is shown before the event is emitted. The
    // focus is granted by the display side and can come later, so it is waited for.
    EXPECT_EQ((*opened)["payload"], (Json{{"conversationId", conversation}, {"sessionId", session_id}}));
    EXPECT_TRUE(*(*window)->is_visible()) << "the window was woken";
    EXPECT_FALSE(*(*window)->is_minimized());
    EXPECT_TRUE(pump_until([&] { return *(*window)->is_focused(); })) << "the window has the focus";
  }

  // Left to the process's end on purpose when the set-up failed half-way.
  static inline platform::gtk::testing::GuiSession* session = nullptr;
  static inline Reports reports;
  static inline std::shared_ptr<platform::App>* app = nullptr;
  static inline NotificationState* state = nullptr;
  static inline std::shared_ptr<platform::Window>* window = nullptr;
};

TEST_F(NotificationToasts, AFakeServerWithAndWithoutMarkupAndOneThatNeverAnswers) {
  // A server without body markup gets the texts as written, the click action, no extras.
  auto server = FakeServer::start();
  ASSERT_TRUE(server) << "the stand-in notification server did not start";
  // Without a session every notification is ignored, so each scenario sets one first.
  ASSERT_TRUE(set_notification_session(**app, *state, "s1", false));
  // Holds "<", "&", quotes and a tag, the characters that differ between plain and escaped text.
  // The second server below gets the same body.
  const std::string body = R"(1 < 2 & 3 <a href="x">x</a>)";
  auto shown = show("m1", "c1", "s1", "讯岚", body);
  ASSERT_TRUE(shown) << shown.message();
  auto calls = server->calls();
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(calls[0]["summary"], "讯岚");
  EXPECT_EQ(calls[0]["body"], body);
  EXPECT_EQ(calls[0]["app"], "Quorvin");
  EXPECT_EQ(calls[0]["actions"], (Json{"default", "打开"}));
  EXPECT_EQ(calls[0]["hints"], Json::object());

  // A second toast of the same session, clicked after the session changed, does nothing.
  ASSERT_TRUE(show("m2", "c2", "s1"));
  auto stale_id = server->calls()[1]["id"].get<int>();

  hide_window();
  EXPECT_EQ(server->request("invoke " + calls[0]["id"].dump() + " default"), "ok");
  expect_woken_and_opened("c1", "s1");

  ASSERT_TRUE(set_notification_session(**app, *state, "s2", false));
  // That nothing happens can't be waited for, so a valid click on m3 follows as a marker. Had the
  // stale click opened c2, its report would have come first and the check for "c3" would fail.
  EXPECT_EQ(server->request("invoke " + std::to_string(stale_id) + " default"), "ok");
  ASSERT_TRUE(show("m3", "c3", "s2"));
  auto third_id = server->calls()[2]["id"].get<int>();
  EXPECT_EQ(server->request("invoke " + std::to_string(third_id) + " default"), "ok");
  auto opened = wait_report("open-notification-conversation");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["payload"]["conversationId"], "c3")
      << "the stale toast opened nothing, the signals came in order";
  EXPECT_FALSE(reports.take("open-notification-conversation"));

  // A server that reads markup (and reports no clicks) replaces it: it is asked anew and gets
  // the body escaped and no click action.
  server->stop();
  // This list of capabilities has body-markup but no "actions", which is why the expected action
  // array is empty.
  server = FakeServer::start({"--capabilities=body,body-markup"});
  ASSERT_TRUE(server);
  settle_session_bus();  // the owner change has arrived
  ASSERT_TRUE(show("m4", "c4", "s2", "t", body));
  calls = server->calls();
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(calls[0]["body"], "1 &lt; 2 &amp; 3 &lt;a href=&quot;x&quot;&gt;x&lt;/a&gt;");
  EXPECT_EQ(calls[0]["actions"], Json::array());

  // A server that never answers: the page's call answers the time-out, the entry is listed,
  // and the page's next call is answered too.
  server->stop();
  server = FakeServer::start({"--silent"});
  ASSERT_TRUE(server);
  settle_session_bus();
  // Both calls are made by the page so that its own replies are observed. The second is sent
  // without waiting for the first, which shows that a hand-over that times out does not block what
  // follows.
  ASSERT_TRUE((*window)->eval(R"(
    quorvinTest.run("hung", "show_message_notification", { notification:
      { id: "m5", conversationId: "c5", sessionId: "s2", title: "t", body: "b" } });
    quorvinTest.run("next", "message_notifications", {});)"));
  auto hung = wait_report("hung");
  ASSERT_TRUE(hung) << "the hand-over was not bounded";
  EXPECT_EQ((*hung)["kind"], "error");
  // The error travels as a JSON string, so the expected text is dumped too and includes the
  // quotes.
  EXPECT_EQ((*hung)["body"], Json(std::string(platform::toast_failed_prefix) + "Timeout was reached").dump());
  auto next = wait_report("next");
  ASSERT_TRUE(next) << "the next command was not answered";
  EXPECT_EQ((*next)["kind"], "json");
  auto listed = Json::parse((*next)["body"].get<std::string>());
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back()["id"], "m5");

  // Without a server the toast fails at once; the entry is still taken.
  server->stop();
  settle_session_bus();
  auto failed = show("m6", "c6", "s2");
  ASSERT_FALSE(failed);
  // rfind from position 0 matches only at the start, so this tests for the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(failed.message().rfind(platform::toast_failed_prefix, 0), 0u) << failed.message();
  auto now_listed = message_notifications(*state);
  ASSERT_TRUE(now_listed);
  // Session s2 has now taken m3, m4, m5 and m6; the limit of three drops m3, and the newest stands
  // last.
  EXPECT_EQ(now_listed->back()["id"], "m6");
}

TEST_F(NotificationToasts, DunstShowsTheToastAndItsDefaultActionOpensTheConversation) {
  auto dunst = Dunst::start();
  ASSERT_TRUE(dunst) << "dunst did not take the notification name";
  // Setting the session empties the lists, so the id "m1", used by the other test too, is not
  // taken for a duplicate.
  ASSERT_TRUE(set_notification_session(**app, *state, "s1", false));
  hide_window();
  auto shown = show("m1", "c1", "s1", "讯岚", "你好 <b>&</b>");
  ASSERT_TRUE(shown) << shown.message();
  // The daemon may accept a toast before it displays it, so the count is polled. The output ends
  // in a newline, hence the comparison of its start.
  ASSERT_TRUE(pump_until([] { return run_command("dunstctl count displayed").second.starts_with("1"); }))
      << "dunst does not show the toast";
  EXPECT_EQ(run_command("dunstctl action 0").first, 0);
  expect_woken_and_opened("c1", "s1");
}

}  // namespace
}  // namespace quorvin::shell
