/*
 * Gathers the program's fixed identity, window, page policy, assets and permissions into one
 * AppContext, then hands them on as platform settings. build_app_context has to run first, since
 * app_settings reads what it filled in. The asset table and the permission authority are held by
 * shared pointers, so the settings use the same objects as the context.
 */
#include "context/app_context.hpp"

namespace quorvin::context {

platform::WindowConfig main_window_entry() {
  platform::WindowConfig entry;
  entry.label = "main";
  entry.url = "index.html";
  entry.title = "讯岚 · Quorvin";
  entry.width = 950;
  entry.height = 700;
  entry.min_width = 480;
  // Equal to the starting height, so the window can be made narrower, from 950 down to 480, but
  // not lower.
  entry.min_height = 700;
  entry.create = false;
  entry.visible = false;
  entry.decorations = false;
  entry.shadow = true;
  entry.resizable = entry.maximizable = entry.minimizable = entry.closable = true;
  entry.focus = true;
  entry.drag_drop = true;
  entry.zoom_hotkeys = false;
  return entry;
}

// EmbeddedAssetServer::serve looks for "script-src " in this text and inserts hashes before the
// next semicolon, so that directive must keep its form. The configuration test compares the whole
// string.
std::string content_security_policy() {
  // The bridge reaches the shell on the app origin itself ('self'); there is no separate IPC origin.
  return "default-src 'self'; "
         "script-src 'self' data:; "
         "script-src-elem 'self'; "
         "worker-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: http: https:; "
         "media-src 'self' blob: http: https:; "
         "connect-src 'self' http: https: ws: wss:";
}

std::unique_ptr<AppContext> build_app_context(const AssetDescriptor& descriptor) {
  auto context = std::make_unique<AppContext>();
  context->config.product_name = "Quorvin";
  context->config.version = std::string(app_version);
  context->config.identifier = std::string(app_identifier);
  context->config.windows = {main_window_entry()};
  context->config.content_security_policy = content_security_policy();
#ifdef QUORVIN_DEV_URL
  context->config.dev_url = std::string(QUORVIN_DEV_URL);
#endif
  context->assets = std::make_shared<EmbeddedAssetTable>(descriptor);
  context->default_window_icon = platform::png_image(descriptor.window_icon_png);
  // The version is written here as numbers and in app_version as text; both have to change
  // together.
  context->product = {"Quorvin", {0, 2, 7}, "", "", "quorvin-desktop"};
  context->permissions = std::make_shared<PermissionAuthority>();
  return context;
}

platform::AppSettings app_settings(const AppContext& context) {
  platform::AppSettings settings;
  settings.identifier = context.config.identifier;
  settings.product_name = context.config.product_name;
  settings.version = context.config.version;
  settings.windows = context.config.windows;
  settings.default_window_icon = context.default_window_icon;
  settings.gate = context.permissions;
  settings.assets = std::make_shared<EmbeddedAssetServer>(context.assets, context.config.content_security_policy);
  settings.dev_url = context.config.dev_url;
  return settings;
}

}  // namespace quorvin::context
