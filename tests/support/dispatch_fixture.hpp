#pragma once
// Test fixture of the command tests of the shell and of every subsystem: a headless application
// whose windows "main" and "message-notifications" call commands through the real transport,
// gate and dispatcher, against a copy of the program's table in which a test may bind its own
// bodies. It needs every layer, so it lives with the tests rather than in one of the layers.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/message_cache.hpp"
#include "capture/screenshot_route.hpp"
#include "context/identity_key_path.hpp"
#include "context/permissions.hpp"
#include "files/attachment_handles.hpp"
#include "platform/headless/headless.hpp"
#include "shell/dispatcher.hpp"
#include "shell/notifications.hpp"
#include "updater/updates.hpp"

namespace quorvin::shell::testing {

using platform::Bytes;
using platform::Json;

/// A reply as the page sees it.
struct PageReply {
  std::string kind;  // "json", "bytes" or "error"
  Json value;
  Bytes bytes;
  std::string error;
  std::string channels;  // the x-quorvin-channels header
};

inline PageReply decode(const platform::HttpResponse& response) {
  PageReply reply;
  reply.kind = response.headers.get("x-quorvin-reply").value_or("");
  reply.channels = response.headers.get("x-quorvin-channels").value_or("");
  if (reply.kind == "bytes") {
    reply.bytes = response.body;
  } else {
    auto parsed = Json::parse(response.body.begin(), response.body.end(), nullptr, false);
    if (reply.kind == "error" && parsed.is_string())
      reply.error = parsed.get<std::string>();
    else
      reply.value = parsed;
  }
  return reply;
}

/// What the test bodies were called with, in call order.
class Journal {
 public:
  void add(Json entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  std::vector<Json> entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Json> m_entries;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = std::make_shared<CommandTable>(program_commands());
    platform::AppBuilder builder;
    builder.invoke_handler([table = table](platform::CommandInvocation invocation) {
      return dispatch_with(*table, std::move(invocation));
    });
    builder.on_window_event(files::on_attachment_window_event);
    platform::AppSettings settings;
    settings.gate = std::make_shared<context::PermissionAuthority>();
    app = std::make_shared<platform::headless::HeadlessApp>(std::move(builder), std::move(settings),
                                                            platform::headless::Options{});
    // Every state but the updater's, whose absence the tests use.
    app->manage(std::make_shared<NotificationState>());
    app->manage(std::make_shared<capture::ScreenshotRouteState>());
    app->manage(std::make_shared<files::AttachmentHandles>());
    app->manage(std::make_shared<context::IdentityKeyPath>(context::IdentityKeyPath{"/nonexistent/identity-key"}));
    app->manage(std::make_shared<cache::MessageCache>(std::filesystem::path("/nonexistent")));
    for (const char* label : {"main", "message-notifications"}) {
      platform::WindowBuilder window;
      window.config.label = label;
      EXPECT_TRUE(app->window_build(std::move(window)));
    }
  }

  std::shared_ptr<platform::headless::HeadlessWindow> window(const std::string& label = "main") {
    return app->window(label);
  }
  PageReply call(const std::string& command, const Json& payload, const std::string& label = "main") {
    return decode(window(label)->invoke(command, payload));
  }
  PageReply call_raw(const std::string& command, Bytes body, platform::HttpHeaders headers = {},
                     const std::string& label = "main") {
    return decode(window(label)->invoke_raw(command, std::move(body), std::move(headers)));
  }

  std::shared_ptr<CommandTable> table;
  std::shared_ptr<platform::headless::HeadlessApp> app;
  Journal journal;
};

}  // namespace quorvin::shell::testing
