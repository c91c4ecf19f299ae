// The page transport's bound on calls in flight.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/headless/headless.hpp"
#include "platform/page_bridge.hpp"

namespace quorvin::platform {
namespace {

struct AllowAll final : CommandGate {
  bool allows(std::string_view, std::string_view) const override { return true; }
};

struct CallsInFlight : ::testing::Test {
  std::mutex mutex;
  std::vector<Responder> held;  // calls the program has not answered yet
  std::vector<HttpResponse> replies;
  std::shared_ptr<headless::HeadlessApp> app;

  void SetUp() override {
    AppBuilder builder;
    builder.invoke_handler([this](CommandInvocation invocation) {
      if (invocation.command != "hold") {
        invocation.responder.resolve(CommandReply::null());
        return true;
      }
      std::lock_guard lock(mutex);
      held.push_back(invocation.responder);
      return true;
    });
    AppSettings settings;
    settings.gate = std::make_shared<AllowAll>();
    app = std::make_shared<headless::HeadlessApp>(std::move(builder), std::move(settings), headless::Options{});
    WindowBuilder window;
    window.config.label = "main";
    ASSERT_TRUE(app->window_build(std::move(window)));
  }

  // One call of the page, answered whenever the program answers it.
  void send(const std::string& command) {
    PageRequest page;
    page.app = app.get();
    page.window = app->get_webview_window("main");
    page.bridge = app->window("main")->bridge();
    page.invoke = &app->builder().invoke();
    page.page_uri = std::string(app_origin) + "/index.html";
    page.request.method = "POST";
    page.request.uri = std::string(app_origin) + "/__ipc/" + command;
    page.request.headers.set("Content-Type", "application/json");
    page.request.headers.set("Origin", std::string(app_origin));
    page.request.body = {'{', '}'};
    handle_app_request(std::move(page), [this](HttpResponse response) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(response));
    });
  }

  std::string last_reply() {
    std::lock_guard lock(mutex);
    if (replies.empty()) return "";
    const auto& body = replies.back().body;
    return std::string(body.begin(), body.end());
  }
};

TEST_F(CallsInFlight, ACallOverTheBoundIsRefusedAtOnceAndAnAnswerFreesAPlace) {
  const auto bound = PageBridge::max_calls_in_flight;
  for (std::size_t i = 0; i < bound; ++i) send("hold");
  ASSERT_EQ(held.size(), bound);
  EXPECT_TRUE(replies.empty());

  const auto refusal = Json(too_many_calls_text()).dump();
  for (const char* command : {"hold", "quick"}) {
    send(command);
    ASSERT_EQ(replies.size(), 1u) << command;
    EXPECT_EQ(replies.back().headers.get("x-quorvin-reply"), "error");
    EXPECT_EQ(last_reply(), refusal);
    EXPECT_NE(too_many_calls_text().find(std::to_string(bound)), std::string::npos);
    replies.clear();
  }
  EXPECT_EQ(held.size(), bound);

  // One answer gives one place back: the next call runs, the one after it is refused again.
  held.front().resolve(CommandReply::null());
  held.erase(held.begin());
  replies.clear();
  send("hold");
  EXPECT_TRUE(replies.empty());
  send("quick");
  EXPECT_EQ(last_reply(), refusal);

  // A dropped call (its responder answers an error) gives its place back too.
  held.pop_back();
  replies.clear();
  send("quick");
  EXPECT_EQ(last_reply(), "null");

  // Quick calls never pile up: far more than the bound in turn all run.
  for (auto& responder : held) responder.resolve(CommandReply::null());
  held.clear();
  replies.clear();
  for (std::size_t i = 0; i < 3 * bound; ++i) send("quick");
  std::lock_guard lock(mutex);
  ASSERT_EQ(replies.size(), 3 * bound);
  for (const auto& reply : replies) EXPECT_EQ(reply.headers.get("x-quorvin-reply"), "json");
}

}  // namespace
}  // namespace quorvin::platform
