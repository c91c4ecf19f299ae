// Toasts through libnotify on the GTK platform: a stand-in notification server on a private
// session bus receives the toast with its hints and answers a click with ActionInvoked; the
// click must wake window "main" and reach the page's listener.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/testing/gui_session.hpp"
#include "shell/notifications.hpp"

namespace quorvin::shell {
namespace {

using platform::Json;
using platform::gtk::testing::pump_until;

constexpr const char* page_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/app.js"></script></head><body>notifications</body></html>)";

constexpr const char* page_js = R"js(
const call = (command, body) => fetch("/__ipc/" + command, {
  method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
window.__quorvin_native.attach({
  event(name, payload) { call("report", { name, payload }); },
  channel() {},
});
call("event.listen", { event: "open-notification-conversation" }).then(() => call("report", { name: "ready" }));
)js";

class PageAssets : public platform::AssetServer {
 public:
  platform::HttpResponse serve(const platform::HttpRequest& request) const override {
    platform::HttpResponse response;
    auto path = platform::parse_url(request.uri).value_or(platform::UrlParts{}).path;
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
  static std::unique_ptr<FakeServer> start() {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      execl("/usr/bin/python3", "python3", QUORVIN_FAKE_NOTIFICATIONS, nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    std::unique_ptr<FakeServer> server(new FakeServer(pid, to_child[1], from_child[0]));
    if (server->read_line() != "ready") return nullptr;
    return server;
  }
  ~FakeServer() { stop(); }

  void stop() {
    if (m_pid <= 0) return;
    close(m_in);
    close(m_out);
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  std::string request(const std::string& line) {
    std::string text = line + "\n";
    if (write(m_in, text.data(), text.size()) != ssize_t(text.size())) return "";
    return read_line();
  }
  Json calls() { return Json::parse(request("calls"), nullptr, false); }

 private:
  FakeServer(pid_t pid, int in, int out) : m_pid(pid), m_in(in), m_out(out) {}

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

TEST(NotificationToasts, ClickOnALibnotifyToastWakesTheWindowAndReachesThePage) {
  auto session = platform::gtk::testing::GuiSession::start(1280, 800);
  ASSERT_TRUE(session) << session.message();
  auto server = FakeServer::start();
  ASSERT_TRUE(server) << "the stand-in notification server did not start";

  Reports reports;
  platform::AppBuilder builder;
  builder.add_plugin(platform::plugin_notification());
  builder.invoke_handler([&reports](platform::CommandInvocation invocation) {
    if (invocation.command != "report") return false;
    reports.items.push_back(std::get<Json>(invocation.payload));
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
  auto& app = **built;
  ASSERT_TRUE(setup_notifications(app));
  auto& state = *app.state<NotificationState>();

  platform::WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.width = 600;
  config.height = 500;
  config.visible = true;
  auto window_builder = platform::window_builder_from_config(config);
  ASSERT_TRUE(window_builder);
  auto window = app.window_build(std::move(*window_builder));
  ASSERT_TRUE(window) << window.message();
  ASSERT_TRUE(pump_until([&] { return reports.take("ready").has_value(); })) << "the page did not load";

  // The toast reaches the server with its texts, the click action and the ids as hints.
  ASSERT_TRUE(set_notification_session(app, state, "s1", false));
  Json first = {{"id", "m1"}, {"conversationId", "c1"}, {"sessionId", "s1"}, {"title", "讯岚"}, {"body", "你好"}};
  auto shown = show_message_notification(app, state, *read_message_notification(first), std::nullopt);
  ASSERT_TRUE(shown) << shown.message();
  auto calls = server->calls();
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(calls[0]["summary"], "讯岚");
  EXPECT_EQ(calls[0]["body"], "你好");
  EXPECT_EQ(calls[0]["app"], "Quorvin");
  EXPECT_EQ(calls[0]["actions"], (Json{"default", "打开"}));
  EXPECT_EQ(calls[0]["hints"]["x-quorvin-conversationId"], "c1");
  EXPECT_EQ(calls[0]["hints"]["x-quorvin-sessionId"], "s1");

  // A second toast of the same session, clicked after the session changed, does nothing.
  Json second = {{"id", "m2"}, {"conversationId", "c2"}, {"sessionId", "s1"}, {"title", "t"}, {"body", "b"}};
  ASSERT_TRUE(show_message_notification(app, state, *read_message_notification(second), std::nullopt));
  auto stale_id = server->calls()[1]["id"].get<int>();

  // Hide the window, then click the first toast.
  ASSERT_TRUE((*window)->hide());
  ASSERT_TRUE(pump_until([&] { return !*(*window)->is_visible(); }));
  auto first_id = calls[0]["id"].get<int>();
  EXPECT_EQ(server->request("invoke " + std::to_string(first_id) + " default"), "ok");
  std::optional<Json> opened;
  ASSERT_TRUE(pump_until([&] { return (opened = reports.take("open-notification-conversation")).has_value(); }))
      << "the click did not reach the page";
  EXPECT_EQ((*opened)["payload"], (Json{{"conversationId", "c1"}, {"sessionId", "s1"}}));
  EXPECT_TRUE(*(*window)->is_visible()) << "the window was woken";
  EXPECT_FALSE(*(*window)->is_minimized());

  ASSERT_TRUE(set_notification_session(app, state, "s2", false));
  EXPECT_EQ(server->request("invoke " + std::to_string(stale_id) + " default"), "ok");
  Json third = {{"id", "m3"}, {"conversationId", "c3"}, {"sessionId", "s2"}, {"title", "t"}, {"body", "b"}};
  ASSERT_TRUE(show_message_notification(app, state, *read_message_notification(third), std::nullopt));
  auto third_id = server->calls()[2]["id"].get<int>();
  EXPECT_EQ(server->request("invoke " + std::to_string(third_id) + " default"), "ok");
  ASSERT_TRUE(pump_until([&] { return (opened = reports.take("open-notification-conversation")).has_value(); }));
  EXPECT_EQ((*opened)["payload"]["conversationId"], "c3")
      << "the stale toast opened nothing, the signals came in order";
  EXPECT_FALSE(reports.take("open-notification-conversation"));

  // Without a server the toast fails at once; the entry is still taken.
  server->stop();
  Json fourth = {{"id", "m4"}, {"conversationId", "c4"}, {"sessionId", "s2"}, {"title", "t"}, {"body", "b"}};
  auto failed = show_message_notification(app, state, *read_message_notification(fourth), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message().rfind("系统通知无法显示：", 0), 0u) << failed.message();
  auto listed = message_notifications(state);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->back()["id"], "m4");

  EXPECT_TRUE((*window)->close());
  pump_until([] { return false; }, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace quorvin::shell
