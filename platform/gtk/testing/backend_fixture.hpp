/*
 * Serves a small scripted site and answers its commands, so that a test can watch both sides of
 * the page and native bridge. FixtureAssets delivers the pages and app.js; the script calls
 * commands with fetch, FixtureGate decides which may pass, and handle_command answers them. What
 * the script learns comes back as "report" commands, which handle_command stores in Observed for
 * the test to take out by name. fixture_settings and fixture_window supply the matching
 * configuration.
 */
#pragma once
// The page, assets, gate and command handler that the GTK backend tests run against.

#include <algorithm>
#include <map>
#include <thread>

#include "platform/gtk/gtk_app.hpp"

namespace quorvin::platform::gtk::fixture {

// Without 'unsafe-inline' the browser runs no inline script, so the page's code has to stay in
// /app.js. connect-src 'self' is what lets that script fetch its same-origin /__ipc/ paths.
inline constexpr const char* policy = "default-src 'self'; script-src 'self'; connect-src 'self'";

inline constexpr const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>fixture</title><script src="/app.js"></script></head>
<body>fixture</body></html>)";

inline constexpr const char* second_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/app.js"></script></head><body>second</body></html>)";

// The page's half of the test: calls commands over fetch and reports back through "report".
inline constexpr const char* app_js = R"js(
const call = async (command, body, headers = {}) => {
  const raw = body instanceof Uint8Array;
  const response = await fetch("/__ipc/" + command, {
    method: "POST",
    headers: { "Content-Type": raw ? "application/octet-stream" : "application/json", ...headers },
    body: raw ? body : JSON.stringify(body),
  });
  const kind = response.headers.get("x-quorvin-reply");
  if (kind === "bytes") return { kind, bytes: Array.from(new Uint8Array(await response.arrayBuffer())) };
  return { kind, value: await response.json() };
};
const report = (name, value) => call("report", { name, value });
window.__quorvin_native.attach({
  event(name, payload) { report("event", { name, payload }); },
  channel() {},
});
window.quorvinTest = {
  async commands() {
    const results = {};
    try {
    results.json = await call("echo", { text: "讯岚 \u2028 ok", n: 7 }, { "x-test": "header-value" });
    results.bytes = await call("bytes", new Uint8Array([0, 1, 2, 255]), { "x-test": "b" });
    results.emptyBytes = await call("bytes", new Uint8Array([]));
    results.error = await call("fail", {});
    results.async = await call("async", { value: 42 });
    results.refused = await call("forbidden", {});
    results.unknown = await call("nothing_here", {});
    results.emptyJson = await fetch("/__ipc/echo", { method: "POST", headers: { "Content-Type": "application/json" } })
      .then((r) => r.json());
    results.get = await fetch("/__ipc/echo").then((r) => r.json());
    } catch (error) {
      results.exception = String(error);
    }
    report("commands", results);
  },
  async listen(event) { await call("event.listen", { event }); report("listening", event); },
  ping(tag) { report("ping", { tag, href: location.href }); },
  armDrag() {
    document.addEventListener("mousedown", async () => report("drag", await call("window.start_dragging", null)),
                              { once: true });
    report("armed", true);
  },
};
report("loaded", { secure: isSecureContext, origin: location.origin, href: location.href,
                   receiver: typeof window.__quorvin_native, crypto: typeof crypto.subtle });
)js";

class FixtureAssets : public AssetServer {
 public:
  HttpResponse serve(const HttpRequest& request) const override {
    // /blocked.html has the same content as /second.html, so nothing served here tells them apart;
    // a test must refuse it by its URL.
    static const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"/index.html", {"text/html", index_html}},
        {"/second.html", {"text/html", second_html}},
        {"/blocked.html", {"text/html", second_html}},
        {"/app.js", {"text/javascript", app_js}},
    };
    HttpResponse response;
    // A URI that does not parse falls back to a default UrlParts, so the lookup below still has a
    // path to work with.
    auto path = parse_url(request.uri).value_or(UrlParts{}).path;
    if (path == "/") path = "/index.html";
    auto it = files.find(path);
    if (it == files.end()) {
      response.status = 404;
      return response;
    }
    response.headers.set("Content-Type", it->second.first);
    // The policy goes on the HTML replies alone, since it governs the document that loads the
    // script; /app.js is sent without it.
    if (it->second.first == "text/html") response.headers.set("Content-Security-Policy", policy);
    response.body.assign(it->second.second.begin(), it->second.second.end());
    return response;
  }
};

class FixtureGate : public CommandGate {
 public:
  // "forbidden" is stopped here, while "nothing_here" passes and gets false from handle_command.
  // The page's refused and unknown calls thus test two different paths.
  bool allows(std::string_view command, std::string_view) const override { return command != "forbidden"; }
};

// One "report" call from the page: its name, and the value in whatever JSON shape the script sent.
struct Report {
  std::string name;
  Json value;
};

// What the page and the platform told the test; touched on the main thread only.
struct Observed {
  std::vector<Report> reports;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
  std::vector<std::string> filtered_urls;
  std::vector<std::string> refused_urls;

  // Takes the oldest report of that name out of the list, or gives nullopt at once without
  // waiting. With ping, loaded, ping stored, take("ping") returns the first and leaves loaded,
  // ping, so repeated calls walk through the reports in order of arrival.
  std::optional<Json> take(const std::string& name) {
    for (auto it = reports.begin(); it != reports.end(); ++it) {
      if (it->name != name) continue;
      // Copied before the erase, which invalidates the iterator and destroys the element.
      auto value = it->value;
      reports.erase(it);
      return value;
    }
    return std::nullopt;
  }
  // Unlike take, this leaves the report in place, so it can be asked repeatedly while waiting.
  bool has(const std::string& name) const {
    for (const auto& report : reports)
      if (report.name == name) return true;
    return false;
  }
  std::size_t count_events(const std::string& label, WindowEvent::Kind kind) const {
    std::size_t count = 0;
    // The comparison binds tighter than +=, so each event adds 1 when both label and kind match
    // and 0 otherwise.
    for (const auto& [from, event] : window_events) count += from == label && event.kind == kind;
    return count;
  }
};

// True means that the command is claimed, not that it is already answered: "async" replies later.
// On false the responder has not been touched, and the caller still has to deal with the
// invocation. It is taken by value so that "async" can move it to its thread.
inline bool handle_command(Observed& observed, CommandInvocation invocation) {
  const auto& command = invocation.command;
  if (command == "report") {
    // std::get throws on a raw payload, so reports have to be sent as JSON, as the script's report
    // helper does.
    const auto& payload = std::get<Json>(invocation.payload);
    // A missing name is stored as an empty string and a missing value as JSON null, so an
    // incomplete report still shows up in the list.
    observed.reports.push_back({payload.value("name", ""), payload.value("value", Json())});
    invocation.responder.resolve(CommandReply::null());
    return true;
  }
  if (command == "echo") {
    // Raw bytes are not echoed; the text "raw" stands in for them to show which kind of payload
    // arrived.
    Json payload = invocation.has_raw_payload() ? Json("raw") : std::get<Json>(invocation.payload);
    invocation.responder.resolve(CommandReply::json_value(
        Json{{"payload", payload}, {"header", invocation.headers.get("x-test").value_or("")}}));
    return true;
  }
  if (command == "bytes") {
    // A JSON payload counts as no bytes, leaving just the header text in the reply.
    Bytes reply = invocation.has_raw_payload() ? std::get<Bytes>(invocation.payload) : Bytes{};
    // Reversing proves that the bytes were read and not merely passed through. The header is
    // appended afterwards and keeps its order: 0, 1, 2, 255 with x-test "b" gives 255, 2, 1, 0,
    // 98. An empty body without the header gives an empty reply.
    std::reverse(reply.begin(), reply.end());
    auto header = invocation.headers.get("x-test").value_or("");
    reply.insert(reply.end(), header.begin(), header.end());
    invocation.responder.resolve(CommandReply::raw(std::move(reply)));
    return true;
  }
  if (command == "fail") {
    invocation.responder.resolve(CommandReply::failure("出错了"));
    return true;
  }
  if (command == "async") {
    // Answered from another thread, as asynchronous commands are.
    std::thread([invocation = std::move(invocation)] {
      // The lambda owns the invocation, because handle_command may have returned by now. The
      // page's 42 comes back as 43, and a missing value counts as 0 and gives 1.
      auto value = std::get<Json>(invocation.payload).value("value", 0);
      invocation.responder.resolve(CommandReply::json_value(value + 1));
    }).detach();
    // command refers into the invocation moved away above, so this branch must return without
    // reading it again.
    return true;
  }
  return false;
}

inline PngImage fixture_icon() {
  // A 1x1 opaque PNG.
  static const Bytes png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                            0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                            0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                            0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The result is dereferenced unchecked, so the bytes above must stay an image that png_image
  // accepts.
  return *png_image(png);
}

// Each call makes its own gate and assets, so apps built from separate calls share neither object.
inline AppSettings fixture_settings() {
  AppSettings settings;
  settings.identifier = "app.quorvin.gtk-test";
  settings.product_name = "Quorvin";
  settings.version = "0.2.7";
  settings.default_window_icon = fixture_icon();
  settings.gate = std::make_shared<FixtureGate>();
  settings.assets = std::make_shared<FixtureAssets>();
  return settings;
}

inline WindowConfig fixture_window(std::string label, bool visible) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = "index.html";
  config.title = "讯岚 · Quorvin";
  config.width = 950;
  config.height = 700;
  config.min_width = 480;
  // Equal to the initial height, so the minimum leaves no room to shrink vertically, while the
  // width can go from 950 down to 480.
  config.min_height = 700;
  config.visible = visible;
  config.decorations = false;
  return config;
}

}  // namespace quorvin::platform::gtk::fixture
