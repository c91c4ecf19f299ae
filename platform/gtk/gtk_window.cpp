// A GtkWindow hosting one WebKitWebView: construction and the window operations.

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_startup_probe.hpp"
#include "platform/gtk/gtk_webkit_handles.hpp"
#include "platform/media_permission.hpp"
#include "platform/startup_marks.hpp"

#include <cmath>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quorvin::platform::gtk {
namespace {

// Rounds to the nearest pixel, halves away from zero: 799.5 becomes 800, where a plain cast would
// cut it to 799.
int whole(double logical) { return static_cast<int>(std::lround(logical)); }

// A timestamp the X server accepts for focus changes; GDK_CURRENT_TIME is refused by window
// managers that prevent focus stealing.
guint32 focus_time(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  // A widget has a GdkWindow only once it is realised. Before that this is null and the function
  // falls through to GDK_CURRENT_TIME, as it does on a display that is not X11.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
#endif
  (void)widget;
  return GDK_CURRENT_TIME;
}

// Replaces whatever hints were set before. A dimension of 0 sets no lower bound of its own, so
// 400.4 by 0 limits the width to 400 and leaves the height free.
void apply_min_size(GtkWindow* window, std::optional<LogicalSize> size) {
  if (!size) {
    // An empty mask withdraws the earlier minimum; merely returning here would leave the old one
    // in force.
    gtk_window_set_geometry_hints(window, nullptr, nullptr, GdkWindowHints(0));
    return;
  }
  GdkGeometry geometry{};
  geometry.min_width = whole(size->width);
  geometry.min_height = whole(size->height);
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// Test builds: WebKit's own generated microphone and camera instead of the machine's devices.
// WebKit's "mock prompt" stays on: without it WebKit grants every request of the mock devices
// itself, and the window's permission-request handler would never decide as it does for real
// devices. (A WebDriver session grants capture itself either way.)
void enable_mock_capture(WebKitSettings* settings) {
  // The list owns its features, so it has to stay alive for the whole loop. An identifier this
  // WebKit does not know simply matches nothing, and no error is reported.
  WebKitFeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "MockCaptureDevices") webkit_settings_set_feature_enabled(settings, feature, TRUE);
    if (id == "MockCaptureDevicesPrompt") webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
}

// The origin-private file system with writable streams and the storage estimate, where a
// direct transfer stages what it receives; WebKitGTK ships them off. WebKitGTK 2.50 offers
// `createWritable` only while "AccessHandle" is on as well (with "FileSystemWritableStream"
// alone the stream's interface exists but no file handle makes one); the workers' sync access
// handle it also exposes is not used. None of it works in an ephemeral data manager.
void enable_file_system_access(WebKitSettings* settings) {
  WebKitFeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "FileSystem" || id == "FileSystemWritableStream" || id == "AccessHandle" || id == "StorageAPI" ||
        id == "StorageAPIEstimate")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
}

}  // namespace

// Runs the operation on the main thread, where GTK has to be used, and hands its result back. The
// closure holds a strong reference, so the window object cannot go away before the operation has
// run. The destroyed flag is tested inside the closure and not before the call, because the user
// may close the window in between. The object must already be owned by a shared_ptr, or
// shared_from_this throws.
template <class T, class F>
Result<T> GtkWebWindow::on_main(F operation) {
  auto self = shared_from_this();
  return m_main.call<T>([self, operation = std::move(operation)]() -> Result<T> {
    if (self->m_destroyed) return make_error(std::string(window_destroyed_text));
    return operation(*self);
  });
}

// Builds no widgets: weak references and shared_from_this work only once a shared_ptr owns the
// object, so create does the rest afterwards.
GtkWebWindow::GtkWebWindow(GtkApp& app, WindowBuilder builder)
    : m_app(app), m_main(app.main_thread()), m_builder(std::move(builder)) {}

Result<std::shared_ptr<GtkWebWindow>> GtkWebWindow::create(GtkApp& app, WindowBuilder builder) {
  std::shared_ptr<GtkWebWindow> window(new GtkWebWindow(app, std::move(builder)));
  // The window owns the bridge, so a strong reference in the bridge's callback would form a cycle
  // and neither would ever be freed. A script sent after the window has gone is dropped.
  std::weak_ptr<GtkWebWindow> weak = window;
  window->m_bridge = std::make_shared<PageBridge>([weak](std::string script) {
    if (auto self = weak.lock()) self->run_script(std::move(script));
  });
  // The bridge has to exist by now: the signal handlers connected in build_widgets use it without
  // a null check.
  if (auto built = window->build_widgets(); !built) return built.error();
  return window;
}

Result<void> GtkWebWindow::build_widgets() {
  const auto& config = m_builder.config;
  // GTK holds the reference a new toplevel starts with and drops it on destruction. The extra one
  // taken here keeps the pointer valid after gtk_widget_destroy, until this object lets go.
  m_window = ObjectRef<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = gtk_window();
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, whole(config.width), whole(config.height));
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_focus_on_map(window, config.focus);
  // One given bound is enough; the other becomes 0. A min_width of 400 alone gives 400 by 0, which
  // restricts the width only.
  if (config.min_width || config.min_height)
    apply_min_size(window, LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)});
  if (m_app.default_icon()) gtk_window_set_icon(window, m_app.default_icon());

  auto content = ObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::string receiver(page_receiver_script());
  // Injected at document start, so the receiver exists before the page's own scripts run, and in
  // the top frame only, so iframes do not get it. The two null lists mean that no URL is left out.
  WebKitUserScriptPtr script(webkit_user_script_new(receiver.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  if (!m_app.options().startup_probe.empty()) install_startup_probe(content.get(), m_app.options().startup_probe);
  if (!m_app.options().test_service_url.empty()) install_test_service_url(content.get(), m_app.options().test_service_url);
#ifdef QUORVIN_TEST_HOOKS
  if (!m_app.options().test_page_script.empty() && config.label == "main")
    install_test_page_script(content.get(), m_app.options().test_page_script);
#endif

  // These are construct-only properties: they have to be passed at creation and cannot be set on
  // the finished view.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_app.web_context(),
                                            "user-content-manager", content.get(), "is-controlled-by-automation",
                                            gboolean(m_app.options().automation), nullptr));
  // A plain pointer without a reference. The container keeps the view alive, or m_parked_view
  // while the crash page is shown; once m_destroyed is set it must not be used for new work.
  m_webview = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(m_webview);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // getUserMedia for voice messages; each request is decided in WindowSignals::permission_request.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (m_app.options().mock_capture) enable_mock_capture(settings);
  enable_file_system_access(settings);
  if (m_app.acceleration_policy() == AccelerationPolicy::never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The new view has a floating reference, which the container takes over here.
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  // With the view no longer a drop target, the drag handlers connected below have nothing to
  // receive.
  if (!config.drag_drop) gtk_drag_dest_unset(view);

  // Has to come before the load and the first show: the handlers decide the very first navigation,
  // and the map event is what sets m_viewable and installs the focus filter.
  connect_signals();
  // Realised now so that monitor queries work before the window is first shown.
  gtk_widget_realize(m_window.get());
  webkit_web_view_load_uri(m_webview, m_app.start_url(config).c_str());
  startup_mark("native:page-load-requested");
  // A window configured as invisible still loads its page; show() later only maps it.
  if (config.visible) gtk_widget_show(m_window.get());
  return success();
}

GtkWebWindow::~GtkWebWindow() {
  // Nothing was built, or the widget has already been moved out, so there is nothing to release.
  if (!m_window) return;
  if (m_main.is_current()) {
    destroy_silently();
    return;
  }
  // The last reference went away on another thread: the widget is released on the main one.
  auto widget = std::make_shared<ObjectRef<GtkWidget>>(std::move(m_window));
  // Copied now because the posted closure runs when this object, and with it the member, no longer
  // exists.
  bool destroyed = m_destroyed.load();
  // Used only as the value by which the signal handlers are found; the closure must not
  // dereference it.
  gpointer data = this;
  WebKitWebView* view = m_webview;
  // The display filter is removed on the main thread too; it points at nothing of this window.
  FocusModeFilter* filter = m_focus_filter.release();
  (void)m_main.post([widget, destroyed, data, view, filter] {
    if (filter) FocusFilterRemoval()(filter);
    // The filter is removed before this test, since it needs removing in either case. After an
    // earlier destruction the handlers are already disconnected and the view may be gone, so
    // neither is touched.
    if (destroyed) return;
    g_signal_handlers_disconnect_by_data(widget->get(), data);
    g_signal_handlers_disconnect_by_data(view, data);
    gtk_widget_destroy(widget->get());
  });
}

// Closes the window without asking or telling listeners. The exchange lets only the first caller
// through, and it sets the flag before the teardown starts, so scripts and operations still queued
// turn into no-ops.
void GtkWebWindow::destroy_silently() {
  if (!m_window || m_destroyed.exchange(true)) return;
  // Has to precede gtk_widget_destroy. The destroy handler would otherwise run handle_destroyed,
  // which calls shared_from_this and emits an event; from the destructor that call would throw, as
  // no shared_ptr owns the object any more.
  g_signal_handlers_disconnect_by_data(m_window.get(), this);
  g_signal_handlers_disconnect_by_data(m_webview, this);
  // With the handlers gone, neither the unmap nor the destroy handler removes the filter.
  m_focus_filter.reset();
  m_bridge->end_document();
  gtk_widget_destroy(m_window.get());
}

// May be called from any thread. The closure holds a weak reference, so a queued script does not
// prolong the window's life and is dropped if the window is gone or destroyed by the time it runs.
void GtkWebWindow::run_script(std::string script) {
  std::weak_ptr<GtkWebWindow> weak = weak_from_this();
  (void)m_main.run_or_post([weak, script = std::move(script)] {
    auto self = weak.lock();
    if (!self || self->m_destroyed) return;
    // The length is passed explicitly. Without a callback the script's result and its errors are
    // discarded.
    webkit_web_view_evaluate_javascript(self->m_webview, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkWebWindow::emit(const WindowEvent& event) { m_app.window_event(*this, event); }

// Asks the listeners first and destroys the window only if none of them refused. The answer is
// read as soon as emit returns, so a listener must call prevent_close during the event; a later
// call changes nothing. The flag is shared so that a closure kept longer still points at valid
// memory. Callers should hold a reference, because destruction makes the app drop its own.
void GtkWebWindow::request_close() {
  if (m_destroyed) return;
  auto prevented = std::make_shared<bool>(false);
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  event.prevent_close = [prevented] { *prevented = true; };
  emit(event);
  // The flag is tested again because a listener may have destroyed the window itself during the
  // event.
  if (!*prevented && !m_destroyed) gtk_widget_destroy(m_window.get());
}

// Prefers the size just asked for while its configure event is outstanding. When an 800 wide
// window is resized to 1024 and centred at once on a 1920 wide monitor, center() then computes
// (1920 - 1024) / 2 = 448 and not 560 from the old width.
LogicalSize GtkWebWindow::current_size() const {
  if (m_pending_size) return *m_pending_size;
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  return LogicalSize{double(width), double(height)};
}

Result<void> GtkWebWindow::show() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    gtk_widget_show(self.m_window.get());
    return success();
  });
}

Result<void> GtkWebWindow::hide() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    gtk_widget_hide(self.m_window.get());
    // Forgets a focus request still waiting for the map event; otherwise a later show() would take
    // the focus because of a set_focus() made before the hide.
    self.m_focus_when_viewable = false;
    return success();
  });
}

Result<void> GtkWebWindow::minimize() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    gtk_window_iconify(self.gtk_window());
    return success();
  });
}

Result<void> GtkWebWindow::unminimize() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    gtk_window_deiconify(self.gtk_window());
    // Deiconifying alone need not raise the window or give it the focus, so it is presented as
    // well.
    gtk_window_present_with_time(self.gtk_window(), focus_time(self.m_window.get()));
    return success();
  });
}

Result<void> GtkWebWindow::toggle_maximize() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    if (gtk_window_is_maximized(self.gtk_window()))
      gtk_window_unmaximize(self.gtk_window());
    else
      gtk_window_maximize(self.gtk_window());
    return success();
  });
}

Result<void> GtkWebWindow::set_focus() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    gtk_window_present_with_time(self.gtk_window(), focus_time(self.m_window.get()));
    // X refuses the input focus for a window that is not viewable yet (just shown): focus it
    // again once the server has mapped it.
    if (!self.m_viewable) self.m_focus_when_viewable = true;
    return success();
  });
}

Result<void> GtkWebWindow::center() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    GdkWindow* window = gtk_widget_get_window(self.m_window.get());
    // An unrealised window has no GdkWindow and ends in the error below; build_widgets realises it
    // early for this reason.
    GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(gdk_window_get_display(window), window) : nullptr;
    if (!monitor) return make_error("无法确定窗口所在的显示器");
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's geometry and the window size are both in application pixels, so no scale
    // factor enters. The monitor's origin has to be added: an 800 wide window on a 1920 wide
    // monitor starting at x = 1920 goes to 1920 + 560 = 2480.
    auto size = self.current_size();
    // Moved by hand: without a window manager nobody else would place it.
    gtk_window_move(self.gtk_window(), area.x + whole((area.width - size.width) / 2),
                    area.y + whole((area.height - size.height) / 2));
    return success();
  });
}

// Success means that the request was made, not that the window closed: a listener may have
// refused.
Result<void> GtkWebWindow::close() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    self.request_close();
    return success();
  });
}

Result<void> GtkWebWindow::start_dragging() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    const auto& press = self.m_last_press;
    // The window manager takes over the drag from the button, root position and time of a real
    // press. Once that button is released, the stored press no longer counts.
    if (!press.held) return make_error("没有按下的鼠标按键，无法拖动窗口");
    gtk_window_begin_move_drag(self.gtk_window(), gint(press.button), whole(press.root_x), whole(press.root_y),
                               press.time);
    return success();
  });
}

Result<void> GtkWebWindow::set_size(LogicalSize size) {
  return on_main<void>([size](GtkWebWindow& self) -> Result<void> {
    // Written as a negated comparison so that NaN is refused too; testing for width <= 0 would let
    // it through.
    if (!(size.width > 0 && size.height > 0)) return make_error("窗口尺寸无效");
    gtk_window_resize(self.gtk_window(), whole(size.width), whole(size.height));
    // A mapped window reports its new size only with the configure event that follows.
    if (gtk_widget_get_mapped(self.m_window.get())) {
      // Must be read before m_pending_size is overwritten. If a resize to 1000 is still pending
      // when 1200 is asked for, 1000 is stored here, and a late configure event for 1000 does not
      // end the wait for 1200.
      self.m_size_before_pending = self.current_size();
      // Stored rounded because configure events carry whole pixels: a pending 800.4 would never
      // equal the 800 reported.
      self.m_pending_size = LogicalSize{double(whole(size.width)), double(whole(size.height))};
    }
    return success();
  });
}

Result<void> GtkWebWindow::set_min_size(std::optional<LogicalSize> size) {
  return on_main<void>([size](GtkWebWindow& self) -> Result<void> {
    // Unlike in set_size, 0 is allowed here, and no value at all removes the minimum. The negated
    // test again refuses NaN.
    if (size && !(size->width >= 0 && size->height >= 0)) return make_error("窗口最小尺寸无效");
    apply_min_size(self.gtk_window(), size);
    return success();
  });
}

Result<bool> GtkWebWindow::is_visible() {
  return on_main<bool>(
      [](GtkWebWindow& self) -> Result<bool> { return bool(gtk_widget_get_visible(self.m_window.get())); });
}

Result<bool> GtkWebWindow::is_minimized() {
  // Kept up to date by the window-state handler.
  return on_main<bool>([](GtkWebWindow& self) -> Result<bool> { return self.m_iconified; });
}

Result<bool> GtkWebWindow::is_maximized() {
  return on_main<bool>(
      [](GtkWebWindow& self) -> Result<bool> { return bool(gtk_window_is_maximized(self.gtk_window())); });
}

Result<bool> GtkWebWindow::is_focused() {
  return on_main<bool>([](GtkWebWindow& self) -> Result<bool> {
    // During a key grab GTK may no longer call the window active, but the focus-out handler leaves
    // m_focused set, so the window still counts as focused.
    return bool(gtk_window_is_active(self.gtk_window())) || self.m_focused;
  });
}

// Reports GTK's own figure and ignores a pending resize, unlike current_size. Right after set_size
// on a mapped window it can still be the old size.
Result<LogicalSize> GtkWebWindow::inner_size() {
  return on_main<LogicalSize>([](GtkWebWindow& self) -> Result<LogicalSize> {
    int width = 0, height = 0;
    gtk_window_get_size(self.gtk_window(), &width, &height);
    return LogicalSize{double(width), double(height)};
  });
}

Result<std::string> GtkWebWindow::title() {
  return on_main<std::string>([](GtkWebWindow& self) -> Result<std::string> {
    const char* text = gtk_window_get_title(self.gtk_window());
    // GTK returns null when no title is set, and a std::string must not be built from null.
    return std::string(text ? text : "");
  });
}

Result<void> GtkWebWindow::set_title(std::string title) {
  return on_main<void>([title = std::move(title)](GtkWebWindow& self) -> Result<void> {
    gtk_window_set_title(self.gtk_window(), title.c_str());
    return success();
  });
}

Result<void> GtkWebWindow::end_microphone_capture() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    self.stop_microphone();
    return success();
  });
}

// Setting the state to none ends the capture for good; the page has to ask again to record. The
// change comes back through the notify signal to handle_microphone_state, which clears the time
// limit and tells the listeners, so callers need not do either.
void GtkWebWindow::stop_microphone() {
  if (webkit_web_view_get_microphone_capture_state(m_webview) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
    webkit_web_view_set_microphone_capture_state(m_webview, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
}

// Any script of the page could otherwise keep the microphone open for as long as the program
// runs, hidden in the tray too: a hold ends when the window is hidden and after the limit, and
// the window's listeners show it meanwhile.
void GtkWebWindow::handle_microphone_state() {
  // A muted capture counts as held. Muting or unmuting therefore returns at the next line and does
  // not restart the time limit, so a page cannot stretch its hold that way.
  bool held = webkit_web_view_get_microphone_capture_state(m_webview) != WEBKIT_MEDIA_CAPTURE_STATE_NONE;
  if (held == m_microphone) return;
  m_microphone = held;
  // Zero stands for no timer and must not be passed to g_source_remove.
  if (m_microphone_limit) g_source_remove(m_microphone_limit);
  m_microphone_limit = 0;
  if (held) {
    // The timer gets its own heap-allocated weak reference, so it does not keep the window alive.
    // The destroy notify at the end of the call frees it whether the timer fires or is removed
    // early.
    auto* weak = new std::weak_ptr<GtkWebWindow>(weak_from_this());
    m_microphone_limit = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, guint(microphone_hold_limit.count()),
        [](gpointer data) -> gboolean {
          auto window = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
          if (!window || window->m_destroyed) return G_SOURCE_REMOVE;
          // Cleared before stopping, because the stop leads back into handle_microphone_state,
          // which would otherwise remove the very source that is running; the return value already
          // does that.
          window->m_microphone_limit = 0;
          window->stop_microphone();
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<GtkWebWindow>*>(data); });
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::microphone_changed;
  event.microphone = held;
  emit(event);
  // A capture that begins while the window is already hidden gets no further hide signal, so it is
  // ended here. This comes after the event, so listeners see the start before the end.
  if (held && !gtk_widget_get_visible(m_window.get())) stop_microphone();
}

Result<std::optional<Monitor>> GtkWebWindow::current_monitor() {
  return on_main<std::optional<Monitor>>([](GtkWebWindow& self) -> Result<std::optional<Monitor>> {
    // Realising creates the GdkWindow without showing anything.
    if (!gtk_widget_get_realized(self.m_window.get())) gtk_widget_realize(self.m_window.get());
    GdkWindow* window = gtk_widget_get_window(self.m_window.get());
    // An unknown monitor is an empty result here, not an error as in center().
    if (!window) return std::optional<Monitor>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
    if (!monitor) return std::optional<Monitor>();
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // GDK reports application pixels, and the result is in device pixels. At scale 2 a 1920 by
    // 1080 monitor placed at x = 1920 becomes 3840 by 2160 at x = 3840.
    double scale = gdk_monitor_get_scale_factor(monitor);
    return std::optional<Monitor>(
        Monitor{area.width * scale, area.height * scale, scale, area.x * scale, area.y * scale});
  });
}

Result<void> GtkWebWindow::eval(std::string script) {
  return on_main<void>([script = std::move(script)](GtkWebWindow& self) -> Result<void> {
    // Success only means that the script was handed over; run_script does not report whether it
    // failed.
    self.run_script(script);
    return success();
  });
}

Result<void> GtkWebWindow::restart_at_start() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    // Past crashes no longer count, so the page gets the full number of automatic reloads again.
    self.m_crash_policy = CrashReloadPolicy{};
    self.m_crash_reasons.clear();
    if (self.m_parked_view) {
      // The crash page goes; the webview it replaced comes back.
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(self.m_window.get())))
        gtk_container_remove(GTK_CONTAINER(self.m_window.get()), child);
      gtk_container_add(GTK_CONTAINER(self.m_window.get()), self.m_parked_view.get());
      gtk_widget_show(self.m_parked_view.get());
      // Released only after the container holds the view again: until then this was the reference
      // keeping it alive. It also has to be emptied, because while it is set further crashes are
      // ignored and a due reload is skipped.
      self.m_parked_view = {};
    }
    self.m_bridge->clear_listeners();
    // Loads the start address whatever page was open before, where reload() stays on the current
    // one.
    webkit_web_view_load_uri(self.m_webview, self.m_app.start_url(self.m_builder.config).c_str());
    return success();
  });
}

Result<void> GtkWebWindow::reload() {
  return on_main<void>([](GtkWebWindow& self) -> Result<void> {
    // The old document's subscriptions go at once and not only when the new one is committed. The
    // crash count and a parked view are left as they are, unlike in restart_at_start().
    self.m_bridge->clear_listeners();
    webkit_web_view_reload(self.m_webview);
    return success();
  });
}

}  // namespace quorvin::platform::gtk
