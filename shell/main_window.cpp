/*
 * Brings the application up: the private data directory, updater state, window "main", tray and
 * notifications, in that order, with the first error ending the set-up. The window gets two
 * callbacks: a navigation check that accepts the app origin alone, and a resource hook that shares
 * the updater state. For each request the hook either replaces the response with a bundle asset or
 * may add a start warning to the HTML. The size rule is plain arithmetic, applied once the window
 * exists and its monitor is known.
 */
#include "shell/main_window.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "cache/message_cache.hpp"
#include "context/identity_key.hpp"
#include "files/clipboard_commands.hpp"
#include "platform/paths.hpp"
#include "platform/startup_marks.hpp"
#include "shell/notifications.hpp"
#include "shell/tray.hpp"
#include "shell/window_title.hpp"
#include "updater/updates.hpp"

namespace quorvin::shell {

WindowSizing main_window_size_rule(const platform::Monitor& monitor, const platform::WindowConfig& entry) {
  // Physical pixels become logical ones first. A 2880 × 1800 monitor at scale 2 counts as 1440 ×
  // 900, so the shares are 864 × 648; with a configured 960 × 640 the window becomes 960 × 648.
  // The monitor bound comes last, so it wins over the configured size.
  const double width = monitor.physical_width / monitor.scale_factor;
  const double height = monitor.physical_height / monitor.scale_factor;
  WindowSizing sizing;
  sizing.min_size = {std::min(entry.min_width.value_or(entry.width), width),
                     std::min(entry.min_height.value_or(entry.height), height)};
  sizing.size = {std::min(std::max(std::min(std::round(0.6 * width), 1200.0), entry.width), width),
                 std::min(std::max(std::min(std::round(0.72 * height), 800.0), entry.height), height)};
  return sizing;
}

bool app_origin_check(const std::string& url) {
  auto parts = platform::parse_url(url);
  return parts && parts->scheme == platform::app_scheme && parts->host == platform::app_host && !parts->port;
}

namespace {

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each input character is looked at once, so the "&" of an entity just written is not escaped
    // again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Puts the warning at the top of the built-in page's body, above the interface.
void add_start_warning(platform::HttpResponse& response, std::string_view warning) {
  auto type = response.headers.get("Content-Type");
  if (!type || !type->starts_with("text/html")) return;
  std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  auto at = body.find("<body>");
  if (at == std::string_view::npos) return;
  at += std::string_view("<body>").size();
  auto note = "<p role=\"alert\" id=\"start-warning\">" + escape_html(warning) + "</p>";
  // `at` is an index and stays usable, but the insertion may move the bytes, so `body` must not be
  // read from here on.
  response.body.insert(response.body.begin() + static_cast<std::ptrdiff_t>(at), note.begin(), note.end());
  // The body has grown, so the old length would be wrong.
  response.headers.remove("Content-Length");
}

}  // namespace

platform::ResourceHook frontend_resource_hook(std::shared_ptr<updater::UpdaterState> state) {
  // The captured pointer keeps the updater state alive as long as the hook.
  return [state](const platform::HttpRequest& request, platform::HttpResponse& response) {
    if (!state) return;
    auto asset = updater::serve_bundle_asset(*state, request.uri);
    if (!asset) {
      if (auto warning = updater::start_warning(*state)) add_start_warning(response, *warning);
      return;
    }
    response.status = asset->status;
    response.headers.set("Content-Type", asset->content_type);
    response.headers.set("Cache-Control", "no-store");
    response.headers.remove("Content-Length");
    response.body = std::move(asset->body);
  };
}

Result<void> setup_app(platform::App& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return data_dir.error();
  if (auto created = platform::create_private_dir_all(*data_dir); !created) return created;
  if (auto private_dir = platform::make_dir_private(*data_dir); !private_dir) return private_dir;

  auto updater_state = updater::init_updates(app);
  if (!updater_state) return updater_state.error();
  app.manage(*updater_state);

  const auto& windows = app.settings().windows;
  auto entry = std::find_if(windows.begin(), windows.end(), [](const auto& window) { return window.label == "main"; });
  if (entry == windows.end()) return make_error("缺少主窗口配置");

  auto builder = platform::window_builder_from_config(*entry);
  if (!builder) return builder.error();
  builder->title(main_window_title());
  builder->on_navigation(app_origin_check);
  // Both callbacks are set before the builder is moved into window_build, so they are part of the
  // window from its first load.
  builder->on_resource_request(frontend_resource_hook(*updater_state));

  auto window = app.window_build(std::move(*builder));
  if (!window) return window.error();

  auto monitor = (*window)->current_monitor();
  if (!monitor) return monitor.error();
  // Without a current monitor the window keeps the size it was built with.
  if (monitor->has_value()) {
    auto sizing = main_window_size_rule(**monitor, *entry);
    if (auto done = (*window)->set_min_size(sizing.min_size); !done) return done;
    if (auto done = (*window)->set_size(sizing.size); !done) return done;
    if (auto done = (*window)->center(); !done) return done;
  }
  // Shown only after sizing and centring, so that these changes are not seen as jumps.
  if (auto shown = (*window)->show(); !shown) return shown;

  if (auto tray = setup_tray(app); !tray) return tray;
  platform::startup_mark("native:tray-built");  // the tray's menu library is opened here
  if (auto notifications = setup_notifications(app); !notifications) return notifications;

  app.manage(std::make_shared<context::IdentityKeyPath>(
      context::IdentityKeyPath{*data_dir / "identity-key", context::system_identity_key_protector()}));
  app.manage(std::make_shared<cache::MessageCache>(*data_dir));
  files::sweep_clipboard_copies(app);
  return success();
}

}  // namespace quorvin::shell
