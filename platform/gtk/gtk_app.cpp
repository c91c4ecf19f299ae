// The GTK application: event loop, the one web context, windows and trays.

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_opener.hpp"

#include "platform/file_name_rule.hpp"
#include "platform/gstreamer/gst_peer.hpp"
#include "platform/gtk/gtk_webkit_handles.hpp"
#include "platform/page_bridge.hpp"
#include "platform/paths.hpp"
#include "platform/runtime.hpp"
#include "platform/startup_marks.hpp"

namespace quorvin::platform::gtk {
namespace {

constexpr std::string_view automation_app_name = "quorvin";

void parse_version(const std::string& text, guint64 parts[3]) {
  parts[0] = parts[1] = parts[2] = 0;
  std::size_t at = 0;
  for (int i = 0; i < 3 && at < text.size(); ++i) {
    parts[i] = g_ascii_strtoull(text.c_str() + at, nullptr, 10);
    auto dot = text.find('.', at);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
}

// WebDriver sessions get our application's name and drive the main window's webview.
WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  auto window = app.gtk_window("main");
  if (!window) {
    for (auto& any : app.windows()) {
      window = std::static_pointer_cast<GtkWebWindow>(any);
      break;
    }
  }
  return window && !window->destroyed() ? window->webview() : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  WebKitApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), automation_app_name.data());
  guint64 version[3];
  parse_version(app.settings().version, version);
  webkit_application_info_set_version(info.get(), version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), data);
}

// A received direct transfer is saved as an <a download> of a blob: URL. Only those of the app
// origin in the main window are taken, each through the native save dialog; every other
// download (a link, a redirect, another window's) is cancelled.
gboolean decide_download(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  // The name comes from the page: one that would show as another (direction controls) or is no
  // plain name is not suggested.
  std::string name = download_suggested_name(suggested);
  // The dialog blocks its caller until answered: a blocking job, never the main loop. The
  // reference moves on into the main-thread closure, so the download is let go on the main
  // thread once answered.
  (void)spawn_blocking_job([&app, held = ObjectRef<WebKitDownload>::retain(download), name]() mutable {
    auto answer = app.dialog_save_file(name);
    std::optional<std::string> uri;
    if (answer && answer->path) {
      GCharPtr text(g_filename_to_uri(answer->path->c_str(), nullptr, nullptr));
      if (text) uri = text.get();
    }
    (void)app.run_on_main_thread([held = std::move(held), uri] {
      if (uri) {
        webkit_download_set_allow_overwrite(held.get(), TRUE);  // the dialog asked already
        webkit_download_set_destination(held.get(), uri->c_str());
      } else {
        webkit_download_cancel(held.get());
      }
    });
  });
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto window = view ? app.window_for_webview(view) : nullptr;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!window || !page_download_allowed(window->label(), page ? page : "", uri ? uri : "")) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_download), data);
}

Result<ObjectRef<WebKitWebsiteDataManager>> make_data_manager(const GtkApp& app) {
  if (app.options().ephemeral)
    return ObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  auto dir = app.app_data_dir();
  if (!dir) return dir.error();
  auto data = *dir / "webview" / "data";
  auto cache = *dir / "webview" / "cache";
  for (const auto& path : {data, cache})
    if (auto made = create_private_dir_all(path); !made) return made.error();
  // Folders of an earlier run keep their mode (WebKit makes 0755 ones): private again at start.
  for (const auto& path : {*dir, *dir / "webview"})
    if (auto made = make_dir_private(path); !made) return made.error();
  return ObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

}  // namespace

ObjectRef<GdkPixbuf> pixbuf_from_png(const std::vector<std::uint8_t>& bytes) {
  auto loader = ObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  ErrorSlot error;
  if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out()))
    return {};
  return ObjectRef<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

GtkApp::GtkApp(AppBuilder builder, AppSettings settings, Options options)
    : m_builder(std::move(builder)), m_settings(std::move(settings)), m_options(options) {}

GtkApp::~GtkApp() {
  // The context belongs to the main thread; elsewhere it is left to the process exit.
  if (!m_main.is_current()) {
    (void)m_context.release();
    (void)m_default_icon.release();
    return;
  }
  shut_down();
}

Result<void> GtkApp::init() {
  auto manager = make_data_manager(*this);
  if (!manager) return manager.error();
  m_acceleration_policy = std::async(std::launch::async, [x_display = x11_display_name()] {
                            return x_display.empty() ? AccelerationPolicy::platform_default
                                                     : acceleration_policy_for_renderer(gl_renderer_name(x_display));
                          }).share();
  m_context = ObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager->get()));
  WebKitWebContext* context = m_context.get();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(*this, context);
  if (auto extensions = shared_bytes_extension_dir())
    webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.data());
  // Emitted just before the first web process starts.
  g_signal_connect(context, "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer) { startup_mark("native:web-process-launch"); }), nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), this);
  watch_page_clipboard();
  if (m_options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), this);
  }
  if (m_settings.default_window_icon) {
    m_default_icon = pixbuf_from_png(m_settings.default_window_icon->bytes);
    if (m_default_icon) gtk_window_set_default_icon(m_default_icon.get());
  }
  return success();
}

Result<void> GtkApp::run_on_main_thread(std::function<void()> closure) { return m_main.post(std::move(closure)); }

Result<std::shared_ptr<Window>> GtkApp::window_build(WindowBuilder builder) {
  return m_main.call<std::shared_ptr<Window>>(
      [this, builder = std::move(builder)]() mutable -> Result<std::shared_ptr<Window>> {
        auto label = builder.config.label;
        {
          std::lock_guard lock(m_mutex);
          if (m_windows.contains(label)) return make_error("a window with the label `" + label + "` already exists");
        }
        auto window = GtkWebWindow::create(*this, std::move(builder));
        if (!window) return window.error();
        std::lock_guard lock(m_mutex);
        m_windows[label] = *window;
        return std::static_pointer_cast<Window>(*window);
      });
}

std::shared_ptr<Window> GtkApp::get_webview_window(const std::string& label) { return gtk_window(label); }

std::shared_ptr<GtkWebWindow> GtkApp::gtk_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [label, window] : m_windows) all.push_back(window);
  return all;
}

std::shared_ptr<GtkWebWindow> GtkApp::window_for_webview(WebKitWebView* webview) {
  std::lock_guard lock(m_mutex);
  for (auto& [label, window] : m_windows)
    if (window->webview() == webview) return window;
  return nullptr;
}

void GtkApp::forget_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  m_windows.erase(label);
}

Result<std::shared_ptr<Tray>> GtkApp::tray_build(TrayBuilder builder) {
  return m_main.call<std::shared_ptr<Tray>>(
      [this, builder = std::move(builder)]() mutable -> Result<std::shared_ptr<Tray>> {
        auto id = builder.id;
        {
          std::lock_guard lock(m_mutex);
          if (m_trays.contains(id)) return make_error("a tray icon with the id `" + id + "` already exists");
        }
        auto tray = GtkTrayIcon::create(*this, std::move(builder));
        if (!tray) return tray.error();
        std::lock_guard lock(m_mutex);
        m_trays[id] = *tray;
        return std::static_pointer_cast<Tray>(*tray);
      });
}

std::shared_ptr<GtkTrayIcon> GtkApp::gtk_tray(const std::string& id) {
  std::lock_guard lock(m_mutex);
  auto it = m_trays.find(id);
  return it == m_trays.end() ? nullptr : it->second;
}

// An item that no StatusNotifier watcher holds is shown by nobody: it counts as absent, so
// callers never rely on it as the way back to a hidden window.
std::shared_ptr<Tray> GtkApp::tray_by_id(const std::string& id) {
  auto tray = gtk_tray(id);
  if (!tray || tray->connection() != GtkTrayIcon::Connection::connected) return nullptr;
  return tray;
}

void GtkApp::emit_event(const std::string& event, const Json& payload) {
  for (auto& window : windows()) std::static_pointer_cast<GtkWebWindow>(window)->bridge()->emit(event, payload);
}

void GtkApp::emit_to_window(const std::string& label, const std::string& event, const Json& payload) {
  if (auto window = gtk_window(label)) window->bridge()->emit(event, payload);
}

void GtkApp::window_event(Window& window, const WindowEvent& event) {
  for (const auto& listener : m_builder.window_listeners()) {
    try {
      listener(*this, window, event);
    } catch (const std::exception& error) {
      eprint(std::string("window event listener failed: ") + error.what());
    } catch (...) {
      eprint("window event listener failed");
    }
  }
}

std::string GtkApp::start_url(const WindowConfig& config) const {
  if (m_settings.dev_url && !m_settings.dev_url->empty()) return *m_settings.dev_url;
  std::string_view page = config.url;
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(app_origin) + "/" + std::string(page);
}

void GtkApp::app_exit(int code) {
  auto quit = [this, code] {
    if (m_exit_requested) return;
    m_exit_requested = true;
    m_exit_code = code;
    if (m_running && m_failure_dialogs == 0) gtk_main_quit();
  };
  (void)m_main.run_or_post(quit);
}

int GtkApp::run() {
  if (!m_main.is_current()) {
    eprint("the event loop must run on the thread that built the application");
    return 101;
  }
  if (!m_exit_requested) {
    m_running = true;
    // The set-up hook runs on the first turn of the loop, once it can dispatch events.
    (void)m_main.post([this] {
      startup_mark("native:loop-running");
      if (!m_exit_requested) run_setup_hook(*this, m_builder.setup_hook());
    });
    gtk_main();
    m_running = false;
  }
  m_main.end();
  shut_down();
  return m_exit_code;
}

void GtkApp::shut_down() {
  std::map<std::string, std::shared_ptr<GtkWebWindow>> windows;
  std::map<std::string, std::shared_ptr<GtkTrayIcon>> trays;
  {
    std::lock_guard lock(m_mutex);
    windows.swap(m_windows);
    trays.swap(m_trays);
  }
  for (auto& [label, window] : windows) window->destroy_silently();
  // A tray menu's click that ends the program is answered on the session bus by a worker thread;
  // write out what is still queued (that answer included) before the process ends. With a tray
  // the shared connection exists already, so this connects to nothing new.
  if (!trays.empty()) {
    if (auto bus = ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)))
      g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  }
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Options options) : m_options(options) {}

  Result<std::shared_ptr<App>> build(AppBuilder builder, AppSettings settings) override {
    enable_x11_threads();
    if (!gtk_init_check(nullptr, nullptr)) return make_error("无法初始化 GTK：没有可用的图形显示");
    startup_mark("native:gtk-init");
    auto app = std::make_shared<GtkApp>(std::move(builder), std::move(settings), m_options);
    if (auto ready = app->init(); !ready) return ready.error();
    startup_mark("native:web-context");
    app->builder().apply_states(*app);
    // The page's peer connections (platform/peer_bridge.hpp); GStreamer starts at their first use.
    app->manage(gstreamer::make_peer_factory({m_options.peer_addresses}));
    for (const auto& plugin : app->builder().plugins()) {
      if (!plugin.init) continue;
      if (auto result = plugin.init(*app); !result) return result.error();
    }
    return std::static_pointer_cast<App>(app);
  }

  int run(App& app) override { return static_cast<GtkApp&>(app).run(); }

 private:
  Options m_options;
};

std::unique_ptr<Backend> make_backend(Options options) { return std::make_unique<GtkBackend>(options); }

// Blocks only until the handler was started or refused; callers run it on a blocking job.
std::optional<OpenUrlFailure> GtkApp::opener_open_url(const std::string& url) { return launch_default_for_uri(url); }

}  // namespace quorvin::platform::gtk
