/*
 * Runs an application without a display: windows and trays are objects in maps keyed by label or
 * id, and a log of operations records what was done. HeadlessBackend::build applies the states and
 * initialises the plugins; run then calls the setup hook and works through a queue of closures
 * until an exit code is set, while pump drains the same queue without waiting. m_mutex guards the
 * queue, maps, log and exit state. It is released before closures, window listeners and tray
 * handlers are called, so these can call back into the app.
 */
#include "platform/headless/headless.hpp"

namespace quorvin::platform::headless {

HeadlessApp::HeadlessApp(AppBuilder builder, AppSettings settings, Options options)
    : m_builder(std::move(builder)),
      m_settings(std::move(settings)),
      m_options(options),
      m_main_thread(std::this_thread::get_id()) {
  // Every page's peer connections are the twin's.
  manage<PeerFactory>(m_peers);
}

// The closure is queued even when the caller is already on the main thread, so it never runs
// inside this call. Once the loop has ended the caller gets an error instead of a closure left
// waiting in the queue.
Result<void> HeadlessApp::run_on_main_thread(std::function<void()> closure) {
  {
    std::lock_guard lock(m_mutex);
    if (m_ended) return make_error("event loop has ended");
    m_queue.push_back(std::move(closure));
  }
  m_wake.notify_all();
  return success();
}

// The lock is needed because run and pump replace m_main_thread with the thread that calls them.
bool HeadlessApp::on_main_thread() const {
  std::lock_guard lock(m_mutex);
  return std::this_thread::get_id() == m_main_thread;
}

// The label is copied first because the builder is moved into the window. A duplicate label leaves
// the existing window in place and drops the new one.
Result<std::shared_ptr<Window>> HeadlessApp::window_build(WindowBuilder builder) {
  auto label = builder.config.label;
  auto window = std::make_shared<HeadlessWindow>(*this, std::move(builder));
  {
    std::lock_guard lock(m_mutex);
    if (m_windows.contains(label)) return make_error("a window with the label `" + label + "` already exists");
    m_windows[label] = window;
  }
  record("window_build:" + label);
  return std::static_pointer_cast<Window>(window);
}

std::shared_ptr<Window> HeadlessApp::get_webview_window(const std::string& label) { return window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [label, window] : m_windows) all.push_back(window);
  return all;
}

// A failure set by fail_next_tray_build is used up by one call, so the next build succeeds. Unlike
// window labels, an id already in the map is taken over by the new tray. The log is appended
// directly because record would lock m_mutex a second time.
Result<std::shared_ptr<Tray>> HeadlessApp::tray_build(TrayBuilder builder) {
  std::lock_guard lock(m_mutex);
  if (m_tray_failure) {
    auto text = *m_tray_failure;
    m_tray_failure.reset();
    return make_error(text);
  }
  auto id = builder.id;
  auto tray = std::make_shared<HeadlessTray>(std::move(builder));
  m_trays[id] = tray;
  m_operations.push_back("tray_build:" + id);
  return std::static_pointer_cast<Tray>(tray);
}

std::shared_ptr<Tray> HeadlessApp::tray_by_id(const std::string& id) { return tray(id); }

std::shared_ptr<HeadlessTray> HeadlessApp::tray(const std::string& id) {
  std::lock_guard lock(m_mutex);
  auto it = m_trays.find(id);
  return it == m_trays.end() ? nullptr : it->second;
}

void HeadlessApp::fail_next_tray_build(std::string text) {
  std::lock_guard lock(m_mutex);
  m_tray_failure = std::move(text);
}

// windows() returns a copy of the list, so the bridges are called without m_mutex held.
void HeadlessApp::emit_event(const std::string& event, const Json& payload) {
  for (auto& window : windows()) static_cast<HeadlessWindow&>(*window).bridge()->emit(event, payload);
}

void HeadlessApp::emit_to_window(const std::string& label, const std::string& event, const Json& payload) {
  if (auto target = window(label)) target->bridge()->emit(event, payload);
}

// The first exit code wins: app_exit(3) followed by app_exit(0) leaves 3, though both calls are
// logged.
void HeadlessApp::app_exit(int code) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_exit_code) m_exit_code = code;
    m_ended = true;
    m_operations.push_back("app_exit:" + std::to_string(code));
  }
  m_wake.notify_all();
}

void HeadlessApp::end_loop() {
  std::lock_guard lock(m_mutex);
  m_ended = true;
  m_queue.clear();
}

int HeadlessApp::run() {
  {
    std::lock_guard lock(m_mutex);
    m_main_thread = std::this_thread::get_id();
  }
  run_setup_hook(*this, m_builder.setup_hook());
  for (;;) {
    std::function<void()> closure;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_exit_code || !m_queue.empty(); });
      // The exit code is tested before the queue, so closures still waiting when app_exit is
      // called are not run by this loop.
      if (m_exit_code) return *m_exit_code;
      closure = std::move(m_queue.front());
      m_queue.pop_front();
    }
    closure();
  }
}

// Closures queued by the ones being run are drained and counted too: one closure that queues
// another gives 2.
std::size_t HeadlessApp::pump() {
  std::size_t ran = 0;
  {
    std::lock_guard lock(m_mutex);
    m_main_thread = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> closure;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return ran;
      closure = std::move(m_queue.front());
      m_queue.pop_front();
    }
    closure();
    ++ran;
  }
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

std::vector<std::string> HeadlessApp::operations() const {
  std::lock_guard lock(m_mutex);
  return m_operations;
}

void HeadlessApp::record(const std::string& operation) {
  std::lock_guard lock(m_mutex);
  m_operations.push_back(operation);
}

void HeadlessApp::click_tray_menu(const std::string& id, const std::string& item) {
  if (auto target = tray(id); target && target->builder().on_menu_event) target->builder().on_menu_event(*this, item);
}

void HeadlessApp::tray_icon_event(const std::string& id, const TrayIconEvent& event) {
  if (auto target = tray(id); target && target->builder().on_icon_event) target->builder().on_icon_event(*this, event);
}

void HeadlessApp::window_event(HeadlessWindow& window, const WindowEvent& event) {
  for (const auto& listener : m_builder.window_listeners()) listener(*this, window, event);
}

void HeadlessApp::request_close(const std::string& label) {
  auto target = window(label);
  if (!target) return;
  bool prevented = false;
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  // The callback refers to a local variable, so a listener has to call it before it returns.
  event.prevent_close = [&prevented] { prevented = true; };
  window_event(*target, event);
  if (prevented) return;
  destroy_window(label);
}

// The window leaves the map before the destroyed event goes out, so a listener looking up the
// label gets null. The local shared pointer keeps the window alive for the event itself.
void HeadlessApp::destroy_window(const std::string& label) {
  auto target = window(label);
  if (!target) return;
  {
    std::lock_guard lock(m_mutex);
    m_windows.erase(label);
    m_operations.push_back(label + ".destroyed");
  }
  target->bridge()->end_document();
  WindowEvent event;
  event.kind = WindowEvent::Kind::destroyed;
  window_event(*target, event);
}

Result<std::shared_ptr<App>> HeadlessBackend::build(AppBuilder builder, AppSettings settings) {
  auto app = std::make_shared<HeadlessApp>(std::move(builder), std::move(settings), m_options);
  app->builder().apply_states(*app);
  for (const auto& plugin : app->builder().plugins()) {
    // Logged before init runs, so a plugin whose init fails still appears. The first failure ends
    // the build, and later plugins are neither logged nor initialised.
    app->record("plugin:" + plugin.name);
    if (plugin.init) {
      if (auto result = plugin.init(*app); !result) return result.error();
    }
  }
  return std::static_pointer_cast<App>(app);
}

int HeadlessBackend::run(App& app) { return static_cast<HeadlessApp&>(app).run(); }

}  // namespace quorvin::platform::headless
