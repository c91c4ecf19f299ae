#pragma once
// The application: its builder, plugins, managed state, windows, tray and event loop.
// Only platform/ implements these; the rest of the program sees these types alone.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_files.hpp"
#include "platform/image.hpp"
#include "platform/ipc.hpp"
#include "platform/opener.hpp"
#include "platform/result.hpp"
#include "platform/state.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace quorvin::platform {

class ToastPresenter;
class GlobalShortcutFacility;
struct HotKey;

/// The origin the pages are served from.
inline constexpr std::string_view app_scheme = "quorvin";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "quorvin://localhost";

/// What the application is built from.
struct AppSettings {
  std::string identifier;  // names the per-user folders
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  std::optional<PngImage> default_window_icon;
  std::shared_ptr<const CommandGate> gate;
  std::shared_ptr<const AssetServer> assets;
  /// Development builds only: load pages from this URL instead of the embedded assets.
  std::optional<std::string> dev_url;
};

class App {
 public:
  virtual ~App() = default;

  // Managed state: `manage_state` and `managed_state`.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    m_states.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return m_states.get<T>();
  }
  StateRegistry& states() { return m_states; }

  virtual const AppSettings& settings() const = 0;

  /// Posts a closure to the event loop; fails once the loop has ended. Safe from any thread.
  virtual Result<void> run_on_main_thread(std::function<void()> closure) = 0;
  virtual bool on_main_thread() const = 0;

  virtual Result<std::shared_ptr<Window>> window_build(WindowBuilder builder) = 0;
  /// `get_webview_window`: nullptr when no window has that label.
  virtual std::shared_ptr<Window> get_webview_window(const std::string& label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;

  virtual Result<std::shared_ptr<Tray>> tray_build(TrayBuilder builder) = 0;
  virtual std::shared_ptr<Tray> tray_by_id(const std::string& id) = 0;
  /// The system's toasts, for the notification plugin (platform/toasts.hpp); none by default.
  virtual std::shared_ptr<ToastPresenter> create_toast_presenter() { return nullptr; }
  /// The desktop's global shortcuts, delivering each press and release of a registered
  /// combination to `deliver` on the main thread (platform/global_shortcut.hpp); none by default.
  virtual std::shared_ptr<GlobalShortcutFacility> create_global_shortcuts(
      std::function<void(const HotKey& hotkey, bool pressed)>) {
    return nullptr;
  }
  /// Starts the default browser on a checked address (platform/opener.hpp); no handler by default.
  virtual std::optional<OpenUrlFailure> opener_open_url(const std::string&) { return OpenUrlFailure{31}; }
  /// `dialog_save_file`: asks where to save a file, suggesting `suggested_name`. Blocks the
  /// calling thread until the user answers; never call it on the main thread.
  virtual Result<SaveDialogAnswer> dialog_save_file(const std::string& suggested_name);
  /// `dialog_ask`: asks a question over the main window with "取消" and `accept_label`; `done`
  /// gets true only when the user chose `accept_label`. Safe from any thread; never blocks.
  virtual void dialog_ask(const std::string& title, const std::string& detail, const std::string& accept_label,
                          std::function<void(bool)> done);
  /// `opener_reveal_in_folder`: shows the file selected in its folder. Safe from any thread.
  virtual void opener_reveal_in_folder(const std::filesystem::path& path, OpenerDone done);
  /// `opener_open_path`: opens the file with the desktop's default application for its type.
  /// Safe from any thread.
  virtual void opener_open_path(const std::filesystem::path& path, OpenerDone done);
  /// Shows a failure that ends the program in a dialog of its own, so a start from the desktop
  /// does not end in silence; the program's exit waits until the dialog is closed. Main
  /// thread only; nothing by default.
  virtual void show_failure_dialog(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
  }
  /// The system clipboard; nullptr when there is none.
  virtual std::shared_ptr<Clipboard> clipboard() { return nullptr; }

  const std::optional<PngImage>& default_window_icon() const { return settings().default_window_icon; }

  /// `emit_event`: to every webview that listens for `event`. Safe from any thread.
  virtual void emit_event(const std::string& event, const Json& payload) = 0;
  /// `emit_to_window`: to the webviews of one window.
  virtual void emit_to_window(const std::string& label, const std::string& event, const Json& payload) = 0;

  /// Ends the event loop and the process with `code`.
  virtual void app_exit(int code) = 0;

  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_local_data_dir() const;

 private:
  StateRegistry m_states;
};

/// A plugin initialised, in the order of adding, when the application is built.
/// A plugin may end a second launch here (the single-instance hand-over).
struct Plugin {
  std::string name;
  std::function<Result<void>(App& app)> init;
};

using SetupHook = std::function<Result<void>(App& app)>;

class Backend;

class AppBuilder {
 public:
  void add_plugin(Plugin plugin) { m_plugins.push_back(std::move(plugin)); }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    m_states.push_back([value](App& app) { app.manage(value); });
  }
  void setup(SetupHook hook) { m_setup = std::move(hook); }
  void invoke_handler(InvokeHandler handler) { m_invoke = std::move(handler); }
  void on_window_event(WindowEventListener listener) { m_window_listeners.push_back(std::move(listener)); }

  const std::vector<Plugin>& plugins() const { return m_plugins; }
  const SetupHook& setup_hook() const { return m_setup; }
  const InvokeHandler& invoke() const { return m_invoke; }
  const std::vector<WindowEventListener>& window_listeners() const { return m_window_listeners; }
  void apply_states(App& app) const {
    for (const auto& register_state : m_states) register_state(app);
  }

 private:
  std::vector<Plugin> m_plugins;
  std::vector<std::function<void(App&)>> m_states;
  SetupHook m_setup;
  InvokeHandler m_invoke;
  std::vector<WindowEventListener> m_window_listeners;
};

/// One implementation of the platform (GTK or headless).
class Backend {
 public:
  virtual ~Backend() = default;
  /// `app_build`: creates the event loop, registers the states and initialises the plugins.
  virtual Result<std::shared_ptr<App>> build(AppBuilder builder, AppSettings settings) = 0;
  /// `event_loop_run`: runs until `app_exit`; calls the set-up hook once when the loop is ready.
  /// Answers the exit code.
  virtual int run(App& app) = 0;
};

/// `eprint`: one line on standard error.
void eprint(std::string_view line);

}  // namespace quorvin::platform

namespace quorvin::platform {

/// Runs the set-up hook once; on failure writes "Failed to setup app: " and the error
/// and ends the event loop with exit code 101. Shared by the backends.
bool run_setup_hook(App& app, const SetupHook& hook);

}  // namespace quorvin::platform
