#pragma once
// Internal types of the GTK backend. Only platform/gtk/ (and its tests) include this.

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/crash_reload.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_handles.hpp"
#include "platform/gtk/gtk_main_thread.hpp"
#include "platform/page_bridge.hpp"
#include "platform/render_policy.hpp"

namespace quorvin::platform::gtk {

class GtkApp;

inline constexpr std::string_view window_destroyed_text = "窗口已销毁";

/// Makes Xlib safe for more than one thread (the renderer is asked from one of its own); called
/// before GTK opens its display, as Xlib requires.
void enable_x11_threads();

/// The name of GDK's X display; empty when GDK does not run on X11. Main thread.
std::string x11_display_name();

/// The GL renderer ("llvmpipe (LLVM 15.0.6, 256 bits)") of the X display named `x_display`,
/// asked over a connection of its own, so any thread may ask; empty when it cannot be told.
std::string gl_renderer_name(const std::string& x_display);

/// Global shortcuts through the desktop's portal (a Wayland session); null without a session bus.
/// Made on the main thread, which then receives the presses.
std::shared_ptr<GlobalShortcutFacility> create_portal_global_shortcuts(std::function<void(const HotKey&, bool)> deliver);

/// True for URLs of the app origin: scheme "quorvin", host "localhost", no port, no user part.
bool is_app_origin_url(std::string_view url);
/// True when `url` has the scheme, host and port of `origin_url`.
bool same_origin(std::string_view url, std::string_view origin_url);

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  /// Builds the GtkWindow and its webview and starts loading the page. Main thread only.
  static Result<std::shared_ptr<GtkWebWindow>> create(GtkApp& app, WindowBuilder builder);
  ~GtkWebWindow() override;

  const std::string& label() const override { return m_builder.config.label; }

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> toggle_maximize() override;
  Result<void> set_focus() override;
  Result<void> center() override;
  Result<void> close() override;
  Result<void> start_dragging() override;
  Result<void> set_size(LogicalSize size) override;
  Result<void> set_min_size(std::optional<LogicalSize> size) override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_focused() override;
  Result<LogicalSize> inner_size() override;
  Result<std::string> title() override;
  Result<void> set_title(std::string title) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<void> eval(std::string script) override;
  Result<void> reload() override;
  Result<void> restart_at_start() override;
  Result<void> end_microphone_capture() override;

  // Backend internals (main thread unless stated).
  const WindowBuilder& builder() const { return m_builder; }
  WebKitWebView* webview() const { return m_webview; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(m_window.get()); }
  /// Safe from any thread.
  std::shared_ptr<PageBridge> bridge() const { return m_bridge; }
  bool destroyed() const { return m_destroyed.load(); }
  /// Whether the backend and the window's filter let a navigation to `url` proceed.
  bool allows_navigation(const std::string& url) const;
  /// Asks to close, as the window's close button does: listeners may refuse.
  void request_close();
  /// Destroys the widget without telling listeners (shutdown of the loop).
  void destroy_silently();
  /// After the web process ended other than by request: reloads with back-off, and after too
  /// many crashes in a short time shows a native error page instead.
  void handle_web_process_terminated(WebKitWebProcessTerminationReason reason);
  /// Whether the native error page replaced the webview.
  bool showing_crash_page() const { return static_cast<bool>(m_parked_view); }
  /// Tests: how many windows' focus filters the display holds. Main thread.
  static std::size_t installed_focus_filters();
  /// Tests: sees every navigation the backend refused.
  void on_refused_navigation(std::function<void(const std::string& url)> observer) {
    m_refused_observer = std::move(observer);
  }

 private:
  friend struct WindowSignals;
  GtkWebWindow(GtkApp& app, WindowBuilder builder);
  Result<void> build_widgets();
  void connect_signals();
  void run_script(std::string script);
  void emit(const WindowEvent& event);
  void handle_destroyed();
  void handle_drop_data(GdkDragContext* context, GtkSelectionData* data);
  void handle_drop(GdkDragContext* context);
  void deliver_drop(std::vector<std::string> paths);
  /// WebKit's microphone capture state changed: the hold's limit starts or ends, listeners hear.
  void handle_microphone_state();
  void stop_microphone();
  LogicalSize current_size() const;

  /// Runs `operation` on the main thread with this window, failing once it is destroyed.
  template <class T, class F>
  Result<T> on_main(F operation);

  GtkApp& m_app;
  // The window's own door to the main thread: a handle may outlive the application (a worker's,
  // or a test's), and its end must not read the application.
  MainThread m_main;
  WindowBuilder m_builder;
  ObjectRef<GtkWidget> m_window;
  WebKitWebView* m_webview = nullptr;  // owned by m_window
  std::shared_ptr<PageBridge> m_bridge;
  std::atomic<bool> m_destroyed{false};
  std::function<void(const std::string&)> m_refused_observer;
  CrashReloadPolicy m_crash_policy;
  std::vector<std::string> m_crash_reasons;
  ObjectRef<GtkWidget> m_parked_view;  // the webview, kept alive while the error page shows

  // Main-thread state from GTK's events.
  bool m_iconified = false;
  bool m_maximized = false;
  bool m_focused = false;
  // X11, while mapped: a display filter that sees each focus event's mode before GTK translates
  // it. The filter holds only this, never the window, and every way of ending the window removes
  // it on the main thread: a filter left behind would run on the next window's focus events.
  struct FocusModeFilter;
  struct FocusFilterRemoval {
    void operator()(FocusModeFilter* filter) const;
  };
  std::unique_ptr<FocusModeFilter, FocusFilterRemoval> m_focus_filter;
  bool m_viewable = false;
  bool m_focus_when_viewable = false;
  std::optional<LogicalSize> m_pending_size;  // asked for, not yet configured
  LogicalSize m_size_before_pending;
  struct ButtonPress {
    guint button = 0;
    double root_x = 0;
    double root_y = 0;
    guint32 time = 0;
    bool held = false;
  } m_last_press;
  ObjectRef<GdkDragContext> m_drop_context;  // a drop waiting for its data
  ObjectRef<GdkDragContext> m_data_context;  // the drag whose data is in m_drag_paths
  std::vector<std::string> m_drag_paths;
  bool m_microphone = false;      // the page holds the microphone (capture active or muted)
  guint m_microphone_limit = 0;   // the source ending the hold at microphone_hold_limit
};

class GtkTrayIcon final : public Tray {
 public:
  enum class Connection { unknown, connected, disconnected };
  /// The icon as the StatusNotifier protocol carries it: ARGB32, network byte order.
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };

  /// Main thread only.
  static Result<std::shared_ptr<GtkTrayIcon>> create(GtkApp& app, TrayBuilder builder);
  ~GtkTrayIcon() override;
  const std::string& id() const override { return m_builder.id; }
  void set_tooltip(std::string tooltip) override;

  /// Whether a StatusNotifier watcher holds the item. Safe from any thread.
  Connection connection() const { return m_connection.load(); }
  const TrayBuilder& builder() const { return m_builder; }
  const std::filesystem::path& icon_path() const { return m_icon_path; }
  /// The item's object path on the session bus; its menu is at "<path>/Menu".
  const std::string& item_path() const { return m_item_path; }
  /// The menu a host's ContextMenu shows at the pointer.
  GtkWidget* context_menu() const { return m_popup.get(); }

 private:
  friend struct TraySignals;
  GtkTrayIcon(GtkApp& app, TrayBuilder builder) : m_app(app), m_builder(std::move(builder)) {}
  Result<void> build();
  void build_menus();
  void register_item();
  void show_context_menu(int x, int y);
  std::string menu_path() const;

  GtkApp& m_app;
  TrayBuilder m_builder;
  Pixmap m_pixmap;
  std::filesystem::path m_icon_dir;
  std::filesystem::path m_icon_path;
  std::string m_item_path;
  bool m_active = true;
  ObjectRef<DbusmenuServer> m_menu_server;
  ObjectRef<DbusmenuMenuitem> m_menu_root;
  std::vector<std::pair<ObjectRef<DbusmenuMenuitem>, std::string>> m_menu_items;  // exported entry, item id
  ObjectRef<GtkWidget> m_popup;
  std::atomic<Connection> m_connection{Connection::unknown};
  ObjectRef<GDBusConnection> m_bus;
  ObjectRef<GCancellable> m_cancel;
  guint m_object = 0;
  guint m_watcher_watch = 0;
  bool m_watcher_present = false;
  unsigned m_registrations = 0;
  std::shared_ptr<GtkTrayIcon*> m_alive = std::make_shared<GtkTrayIcon*>(this);
};

class GtkApp final : public App {
 public:
  GtkApp(AppBuilder builder, AppSettings settings, Options options);
  ~GtkApp() override;
  /// The web context, its data manager and the app scheme. Main thread.
  Result<void> init();

  const AppSettings& settings() const override { return m_settings; }
  Result<void> run_on_main_thread(std::function<void()> closure) override;
  bool on_main_thread() const override { return m_main.is_current(); }
  Result<std::shared_ptr<Window>> window_build(WindowBuilder builder) override;
  std::shared_ptr<Window> get_webview_window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Tray>> tray_build(TrayBuilder builder) override;
  std::shared_ptr<Tray> tray_by_id(const std::string& id) override;
  std::shared_ptr<ToastPresenter> create_toast_presenter() override;  // gtk_toasts.cpp
  std::optional<OpenUrlFailure> opener_open_url(const std::string& url) override;  // gtk_opener.cpp
  // gtk_desktop_files.cpp
  Result<SaveDialogAnswer> dialog_save_file(const std::string& suggested_name) override;
  void dialog_ask(const std::string& title, const std::string& detail, const std::string& accept_label,
                  std::function<void(bool)> done) override;
  void opener_reveal_in_folder(const std::filesystem::path& path, OpenerDone done) override;
  void opener_open_path(const std::filesystem::path& path, OpenerDone done) override;
  void show_failure_dialog(const std::string& title, const std::string& text) override;
  std::shared_ptr<Clipboard> clipboard() override;  // gtk_clipboard.cpp
  std::shared_ptr<GlobalShortcutFacility> create_global_shortcuts(
      std::function<void(const HotKey&, bool)> deliver) override;  // gtk_global_shortcut.cpp
  void emit_event(const std::string& event, const Json& payload) override;
  void emit_to_window(const std::string& label, const std::string& event, const Json& payload) override;
  void app_exit(int code) override;

  /// Calls the set-up hook once the loop is ready, then runs it until app_exit.
  int run();

  // Backend internals.
  const MainThread& main_thread() const { return m_main; }
  const AppBuilder& builder() const { return m_builder; }
  const Options& options() const { return m_options; }
  WebKitWebContext* web_context() const { return m_context.get(); }
  GdkPixbuf* default_icon() const { return m_default_icon.get(); }
  /// Chosen once at start from the display's GL renderer, for every webview. The renderer is
  /// asked on a thread of its own from init() on (loading the GL driver takes tens of
  /// milliseconds); the first webview waits for the answer if it is not in yet.
  AccelerationPolicy acceleration_policy() const { return m_acceleration_policy.get(); }
  std::shared_ptr<GtkWebWindow> window_for_webview(WebKitWebView* webview);
  std::shared_ptr<GtkWebWindow> gtk_window(const std::string& label);
  std::shared_ptr<GtkTrayIcon> gtk_tray(const std::string& id);
  /// Hands a window event to every listener of the builder. Main thread.
  void window_event(Window& window, const WindowEvent& event);
  void forget_window(const std::string& label);
  /// The URL a new window loads.
  std::string start_url(const WindowConfig& config) const;

 private:
  void shut_down();

  AppBuilder m_builder;
  AppSettings m_settings;
  Options m_options;
  MainThread m_main;
  ObjectRef<WebKitWebContext> m_context;
  ObjectRef<GdkPixbuf> m_default_icon;
  std::shared_future<AccelerationPolicy> m_acceleration_policy;
  std::mutex m_mutex;  // guards the two maps, which other threads read
  std::map<std::string, std::shared_ptr<GtkWebWindow>> m_windows;
  std::map<std::string, std::shared_ptr<GtkTrayIcon>> m_trays;
  bool m_running = false;
  bool m_exit_requested = false;
  /// Failure dialogs still open; the loop ends only once they are closed.
  int m_failure_dialogs = 0;
  int m_exit_code = 0;
};

/// Registers the app scheme on `context`, served through handle_app_request.
void register_app_scheme(GtkApp& app, WebKitWebContext* context);

/// A "quorvin-invoke" message of `webview`'s extension: answered (TRUE) through handle_app_request
/// with one reply message; FALSE for messages of other names.
gboolean handle_invoke_message(GtkApp& app, WebKitWebView* webview, WebKitUserMessage* message);
/// The request an invoke message carries: a POST of an /__ipc/ path of the app origin, the
/// page's headers without those the transport supplies (Origin is the app's), the body from its
/// byte array or its one sealed file. Refused otherwise.
Result<HttpRequest> read_invoke_message(WebKitUserMessage* message);

/// The folder of the web-process extension, when it was built.
std::optional<std::filesystem::path> shared_bytes_extension_dir();
/// Sends `bytes` to the page's extension in a sealed memfd; the id the page takes them by.
std::optional<std::uint64_t> send_shared_bytes(WebKitWebView* webview, const Bytes& bytes);

/// Decodes PNG bytes; nullptr when they are not an image GdkPixbuf can read.
ObjectRef<GdkPixbuf> pixbuf_from_png(const std::vector<std::uint8_t>& bytes);

}  // namespace quorvin::platform::gtk
