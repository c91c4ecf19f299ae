#pragma once
// An in-memory platform for tests: windows, tray and event loop that record what is done to
// them. The thread that calls run() (or pump()) is the main thread.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/app.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/headless/headless_peer.hpp"
#include "platform/page_bridge.hpp"

namespace quorvin::platform::headless {

struct Options {
  std::optional<Monitor> monitor = Monitor{1920, 1080, 1, 0, 0};
};

class HeadlessApp;

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, WindowBuilder builder);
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
  /// Recorded as "<label>.end_microphone_capture".
  Result<void> end_microphone_capture() override;

  // Test helpers.
  /// How often `restart_at_start` was called.
  int restarts() const;
  const WindowBuilder& builder() const { return m_builder; }
  std::optional<LogicalSize> min_size() const;
  std::vector<std::string> scripts() const;
  /// Makes the next call of `operation` ("show", "hide", ...) fail with `text`.
  void fail_next(std::string operation, std::string text);
  std::shared_ptr<PageBridge> bridge() const { return m_bridge; }
  /// Sends an app-origin request as this window's page would, and waits for the response.
  HttpResponse request(HttpRequest request);
  /// A POST to /__ipc/<command> with a JSON payload.
  HttpResponse invoke(const std::string& command, const Json& payload, HttpHeaders headers = {});
  HttpResponse invoke_raw(const std::string& command, Bytes body, HttpHeaders headers = {});
  /// A new document replaced the page, as WebKit's load commit tells.
  void commit_document();

 private:
  Result<void> record(const std::string& operation);

  HeadlessApp& m_app;
  WindowBuilder m_builder;
  std::shared_ptr<PageBridge> m_bridge;
  mutable std::mutex m_mutex;
  bool m_visible;
  bool m_minimized = false;
  bool m_maximized = false;
  bool m_focused = false;
  int m_restarts = 0;
  LogicalSize m_size;
  std::optional<LogicalSize> m_min_size;
  std::vector<std::string> m_scripts;
  std::map<std::string, std::string> m_failures;
};

class HeadlessTray : public Tray {
 public:
  explicit HeadlessTray(TrayBuilder builder) : m_builder(std::move(builder)) {}
  const std::string& id() const override { return m_builder.id; }
  void set_tooltip(std::string tooltip) override { m_builder.tooltip = std::move(tooltip); }
  const TrayBuilder& builder() const { return m_builder; }

 private:
  TrayBuilder m_builder;
};

/// An in-memory clipboard: content by target, with failures a test can script.
class HeadlessClipboard : public Clipboard {
 public:
  void read_text(std::function<void(ClipboardRead<std::optional<std::string>>)> done) override;
  void read_image(std::function<void(ClipboardRead<std::optional<std::vector<std::uint8_t>>>)> done) override;
  void read_files(std::function<void(ClipboardRead<std::optional<std::vector<std::string>>>)> done) override;
  std::optional<ClipboardFailure> write_text(const std::string& text) override;
  std::optional<ClipboardFailure> write_image(const std::vector<std::uint8_t>& bytes) override;
  std::optional<ClipboardFailure> write_file(const std::filesystem::path& path) override;

  // Test helpers. Targets: "text", "image/png" (PNG bytes), "text/uri-list" (one entry a line).
  void set(std::map<std::string, std::string> targets);
  std::map<std::string, std::string> content() const;
  /// The next operation (read or write) fails with `failure`.
  void fail_next(ClipboardFailure failure);

 private:
  std::optional<ClipboardFailure> take_failure();
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_targets;
  std::optional<ClipboardFailure> m_failure;
};

/// Global shortcuts without a desktop: the registered set, refusals a test scripts, and presses
/// a test fires.
class HeadlessGlobalShortcuts : public GlobalShortcutFacility {
 public:
  explicit HeadlessGlobalShortcuts(std::function<void(const HotKey&, bool)> deliver) : m_deliver(std::move(deliver)) {}
  Result<void> register_hotkey(const HotKey& hotkey) override;
  Result<void> unregister_hotkey(const HotKey& hotkey) override;

  // Test helpers.
  std::vector<HotKey> registered() const;
  /// Registering `hotkey` fails while it is refused (another client holds it).
  void refuse(const HotKey& hotkey, bool refused = true);
  /// Unregistering fails from now on (or no longer).
  void fail_unregister(bool failing);
  /// Called before each registration attempt.
  void on_register(std::function<void(const HotKey&)> hook);
  /// Calls the handler as a key event of a registered combination would; false when it is not registered.
  bool fire(const HotKey& hotkey, bool pressed);
  /// Registrations and unregistrations attempted.
  int calls() const;

 private:
  std::function<void(const HotKey&, bool)> m_deliver;
  mutable std::mutex m_mutex;
  std::vector<HotKey> m_registered;
  std::vector<HotKey> m_refused;
  bool m_unregister_fails = false;
  std::function<void(const HotKey&)> m_register_hook;
  int m_calls = 0;
};

class HeadlessApp : public App {
 public:
  HeadlessApp(AppBuilder builder, AppSettings settings, Options options);
  ~HeadlessApp() override;

  const AppSettings& settings() const override { return m_settings; }
  Result<void> run_on_main_thread(std::function<void()> closure) override;
  bool on_main_thread() const override;
  Result<std::shared_ptr<Window>> window_build(WindowBuilder builder) override;
  std::shared_ptr<Window> get_webview_window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Tray>> tray_build(TrayBuilder builder) override;
  std::shared_ptr<Tray> tray_by_id(const std::string& id) override;
  std::shared_ptr<ToastPresenter> create_toast_presenter() override;  // headless_toasts.cpp
  std::optional<OpenUrlFailure> opener_open_url(const std::string& url) override;  // headless_opener.cpp
  // headless_files.cpp
  Result<SaveDialogAnswer> dialog_save_file(const std::string& suggested_name) override;
  void dialog_ask(const std::string& title, const std::string& detail, const std::string& accept_label,
                  std::function<void(bool)> done) override;
  void opener_reveal_in_folder(const std::filesystem::path& path, OpenerDone done) override;
  void opener_open_path(const std::filesystem::path& path, OpenerDone done) override;
  std::shared_ptr<Clipboard> clipboard() override;
  std::shared_ptr<GlobalShortcutFacility> create_global_shortcuts(
      std::function<void(const HotKey&, bool)> deliver) override;  // headless_shortcuts.cpp
  void emit_event(const std::string& event, const Json& payload) override;
  void emit_to_window(const std::string& label, const std::string& event, const Json& payload) override;
  void app_exit(int code) override;

  /// Runs the set-up hook, then the loop until app_exit; answers the exit code.
  int run();
  /// Runs what is queued on the calling thread, which becomes the main thread.
  std::size_t pump();
  /// Ends the loop as if the process were shutting down: later posts fail.
  void end_loop();

  // Test helpers.
  std::optional<int> exit_code() const;
  std::vector<std::string> operations() const;
  void record(const std::string& operation);
  std::shared_ptr<HeadlessWindow> window(const std::string& label);
  std::shared_ptr<HeadlessTray> tray(const std::string& id);
  void click_tray_menu(const std::string& id, const std::string& item);
  void tray_icon_event(const std::string& id, const TrayIconEvent& event);
  /// Asks to close a window as its close button would.
  void request_close(const std::string& label);
  void fail_next_tray_build(std::string text);
  /// The addresses given to the opener, which launches nothing; `failure` makes later opens fail.
  std::vector<std::string> opened_urls() const;
  void fail_opens(std::optional<OpenUrlFailure> failure);
  /// The next save dialog answers with what `answer` returns, given the suggested name; it runs
  /// while the dialog is "open". A dialog with nothing queued fails.
  void queue_save_dialog(std::function<Result<SaveDialogAnswer>(const std::string& suggested)> answer);
  std::vector<std::string> save_dialog_suggestions() const;
  /// The next questions answer these, in order; a question with none queued answers false.
  void queue_ask_answer(bool accept);
  /// The titles and details of the questions asked.
  std::vector<std::pair<std::string, std::string>> asked() const;
  /// Paths shown in their folder and opened; `fail_*` makes later calls fail with the text.
  std::vector<std::filesystem::path> revealed_paths() const;
  std::vector<std::filesystem::path> opened_paths() const;
  void fail_reveals(std::optional<std::string> text);
  void fail_path_opens(std::optional<std::string> text);
  /// Delivers dropped files to a window as the desktop's drop would; tells of a new page load.
  void drop_files(const std::string& label, std::vector<std::string> paths);
  void start_load(const std::string& label);
  /// The facility the global-shortcut plugin created; nullptr before.
  std::shared_ptr<HeadlessGlobalShortcuts> global_shortcuts() const;
  const Options& options() const { return m_options; }
  const AppBuilder& builder() const { return m_builder; }
  /// The twin peer connections every window's page gets.
  TwinPeerFactory& twin_peers() { return *m_peers; }
  std::shared_ptr<TwinPeerFactory> twin_peers_shared() const { return m_peers; }

 private:
  friend class HeadlessWindow;
  void window_event(HeadlessWindow& window, const WindowEvent& event);
  void destroy_window(const std::string& label);

  AppBuilder m_builder;
  AppSettings m_settings;
  Options m_options;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  std::thread::id m_main_thread;
  std::vector<std::string> m_opened_urls;
  std::optional<OpenUrlFailure> m_open_failure;
  std::deque<std::function<Result<SaveDialogAnswer>(const std::string&)>> m_save_answers;
  std::vector<std::string> m_save_suggestions;
  std::deque<bool> m_ask_answers;
  std::vector<std::pair<std::string, std::string>> m_asked;
  std::vector<std::filesystem::path> m_revealed;
  std::vector<std::filesystem::path> m_opened_paths;
  std::optional<std::string> m_reveal_failure;
  std::optional<std::string> m_path_open_failure;
  std::shared_ptr<class HeadlessClipboard> m_clipboard;
  std::shared_ptr<HeadlessGlobalShortcuts> m_shortcuts;
  std::shared_ptr<TwinPeerFactory> m_peers = std::make_shared<TwinPeerFactory>();
  bool m_ended = false;
  std::optional<int> m_exit_code;
  std::vector<std::string> m_operations;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> m_windows;
  std::map<std::string, std::shared_ptr<HeadlessTray>> m_trays;
  std::optional<std::string> m_tray_failure;
};

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(Options options = {}) : m_options(options) {}
  Result<std::shared_ptr<App>> build(AppBuilder builder, AppSettings settings) override;
  int run(App& app) override;

 private:
  Options m_options;
};

}  // namespace quorvin::platform::headless
