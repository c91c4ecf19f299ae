/*
 * Plays a webview window in memory: operations change plain fields under m_mutex, and scripts are
 * collected instead of run. Most operations pass through record() first, which either uses up an
 * armed failure or logs the call with the app under the window's label. Page requests take the
 * app's own request handler and wait for its reply, so a test sees the response a page would get.
 */
#include "platform/headless/headless.hpp"

namespace quorvin::platform::headless {

// The visible flag and the size are read from m_builder, since the parameter has been moved from;
// m_builder must therefore be declared before both members.
HeadlessWindow::HeadlessWindow(HeadlessApp& app, WindowBuilder builder)
    : m_app(app),
      m_builder(std::move(builder)),
      m_visible(m_builder.config.visible),
      m_size{m_builder.config.width, m_builder.config.height} {
  // Scripts from the bridge land in the same list as those of eval(), in order of arrival. The
  // callback takes m_mutex and uses this window, so it must not run with the mutex held or after
  // the window is gone.
  m_bridge = std::make_shared<PageBridge>([this](std::string script) {
    std::lock_guard lock(m_mutex);
    m_scripts.push_back(std::move(script));
  });
}

// Takes m_mutex itself and releases it before calling the app, so callers lock only afterwards. An
// armed failure is erased as it is used and that call is not logged. For a window labelled main,
// show() logs main.show.
Result<void> HeadlessWindow::record(const std::string& operation) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_failures.find(operation); it != m_failures.end()) {
      failure = it->second;
      m_failures.erase(it);
    }
  }
  if (failure) return make_error(*failure);
  m_app.record(label() + "." + operation);
  return success();
}

void HeadlessWindow::fail_next(std::string operation, std::string text) {
  std::lock_guard lock(m_mutex);
  // Arming the same operation again replaces the text; failures do not queue up.
  m_failures[std::move(operation)] = std::move(text);
}

// Leaves the calling method before it changes anything, so a failed operation keeps the window's
// state as it was.
#define QUORVIN_RECORD(name)                     \
  if (auto recorded = record(name); !recorded) { \
    return recorded.error();                     \
  }

Result<void> HeadlessWindow::show() {
  QUORVIN_RECORD("show");
  std::lock_guard lock(m_mutex);
  m_visible = true;
  return success();
}

Result<void> HeadlessWindow::hide() {
  QUORVIN_RECORD("hide");
  std::lock_guard lock(m_mutex);
  m_visible = false;
  // A hidden window cannot keep the focus; show() does not give it back, that takes set_focus().
  m_focused = false;
  return success();
}

Result<void> HeadlessWindow::minimize() {
  QUORVIN_RECORD("minimize");
  std::lock_guard lock(m_mutex);
  m_minimized = true;
  m_focused = false;
  return success();
}

Result<void> HeadlessWindow::unminimize() {
  QUORVIN_RECORD("unminimize");
  std::lock_guard lock(m_mutex);
  m_minimized = false;
  return success();
}

Result<void> HeadlessWindow::toggle_maximize() {
  QUORVIN_RECORD("toggle_maximize");
  std::lock_guard lock(m_mutex);
  m_maximized = !m_maximized;
  return success();
}

Result<void> HeadlessWindow::set_focus() {
  QUORVIN_RECORD("set_focus");
  std::lock_guard lock(m_mutex);
  m_focused = true;
  return success();
}

Result<void> HeadlessWindow::center() {
  QUORVIN_RECORD("center");
  return success();
}

Result<void> HeadlessWindow::close() {
  QUORVIN_RECORD("close");
  // The fields stay untouched here: whether the window goes away is left to the app. The call is
  // made without m_mutex held.
  m_app.request_close(label());
  return success();
}

Result<void> HeadlessWindow::start_dragging() {
  QUORVIN_RECORD("start_dragging");
  return success();
}

Result<void> HeadlessWindow::set_size(LogicalSize size) {
  QUORVIN_RECORD("set_size");
  std::lock_guard lock(m_mutex);
  m_size = size;
  return success();
}

Result<void> HeadlessWindow::set_min_size(std::optional<LogicalSize> size) {
  QUORVIN_RECORD("set_min_size");
  std::lock_guard lock(m_mutex);
  // An empty value removes the limit. The current size is not adjusted to a new minimum.
  m_min_size = size;
  return success();
}

Result<bool> HeadlessWindow::is_visible() {
  std::lock_guard lock(m_mutex);
  return m_visible;
}

Result<bool> HeadlessWindow::is_minimized() {
  // This query is logged and can be made to fail, unlike is_visible(), is_maximized() and
  // is_focused().
  QUORVIN_RECORD("is_minimized");
  std::lock_guard lock(m_mutex);
  return m_minimized;
}

Result<bool> HeadlessWindow::is_maximized() {
  std::lock_guard lock(m_mutex);
  return m_maximized;
}

Result<bool> HeadlessWindow::is_focused() {
  std::lock_guard lock(m_mutex);
  return m_focused;
}

Result<LogicalSize> HeadlessWindow::inner_size() {
  std::lock_guard lock(m_mutex);
  return m_size;
}

Result<std::string> HeadlessWindow::title() {
  std::lock_guard lock(m_mutex);
  return m_builder.config.title;
}

Result<void> HeadlessWindow::set_title(std::string title) {
  std::lock_guard lock(m_mutex);
  // The builder's configuration doubles as the store of the current title, which title() reads
  // back.
  m_builder.config.title = std::move(title);
  return success();
}

Result<void> HeadlessWindow::end_microphone_capture() {
  QUORVIN_RECORD("end_microphone_capture");
  return success();
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  QUORVIN_RECORD("current_monitor");
  return m_app.options().monitor;
}

Result<void> HeadlessWindow::eval(std::string script) {
  std::lock_guard lock(m_mutex);
  m_scripts.push_back(std::move(script));
  return success();
}

Result<void> HeadlessWindow::restart_at_start() {
  QUORVIN_RECORD("restart_at_start");
  // The listeners belong to the page being left, so they go before the restart is counted.
  m_bridge->clear_listeners();
  std::lock_guard lock(m_mutex);
  ++m_restarts;
  return success();
}

int HeadlessWindow::restarts() const {
  std::lock_guard lock(m_mutex);
  return m_restarts;
}

Result<void> HeadlessWindow::reload() {
  QUORVIN_RECORD("reload");
  m_bridge->clear_listeners();
  return success();
}

#undef QUORVIN_RECORD

std::optional<LogicalSize> HeadlessWindow::min_size() const {
  std::lock_guard lock(m_mutex);
  return m_min_size;
}

std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard lock(m_mutex);
  return m_scripts;
}

HttpResponse HeadlessWindow::request(HttpRequest request) {
  // The reply may come on another thread, and the callback must be copyable, so the promise is
  // shared. The handler has to reply once: a second set_value() would throw.
  auto promise = std::make_shared<std::promise<HttpResponse>>();
  auto future = promise->get_future();
  PageRequest page;
  page.app = &m_app;
  page.window = m_app.get_webview_window(label());
  page.bridge = m_bridge;
  page.invoke = &m_app.builder().invoke();
  // Points into this window, which must outlive the handling of the request.
  page.resource_hook = &m_builder.resource_hook;
  page.page_uri = std::string(app_origin) + "/index.html";
  page.request = std::move(request);
  handle_app_request(std::move(page), [promise](HttpResponse response) { promise->set_value(std::move(response)); });
  // Blocks the caller until the reply is there, so the reply must not depend on work queued for
  // this thread.
  return future.get();
}

HttpResponse HeadlessWindow::invoke(const std::string& command, const Json& payload, HttpHeaders headers) {
  HttpRequest request;
  request.method = "POST";
  request.uri = std::string(app_origin) + "/__ipc/" + command;
  request.headers = std::move(headers);
  // Set after the caller's headers were taken over, so these two replace any of the same name.
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Origin", std::string(app_origin));
  auto text = payload.dump();
  request.body.assign(text.begin(), text.end());
  // The local variable hides the method of the same name, hence the explicit this.
  return this->request(std::move(request));
}

HttpResponse HeadlessWindow::invoke_raw(const std::string& command, Bytes body, HttpHeaders headers) {
  HttpRequest request;
  request.method = "POST";
  request.uri = std::string(app_origin) + "/__ipc/" + command;
  request.headers = std::move(headers);
  request.headers.set("Content-Type", "application/octet-stream");
  request.headers.set("Origin", std::string(app_origin));
  request.body = std::move(body);
  return this->request(std::move(request));
}

// Tells the bridge alone; unlike reload(), nothing is logged and no armed failure applies.
void HeadlessWindow::commit_document() { m_bridge->end_document(); }

}  // namespace quorvin::platform::headless
