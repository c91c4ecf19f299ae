// What GTK and WebKit tell a window: close requests, destruction, focus, state, pointer
// presses, dropped files and navigation decisions.

#include "platform/gtk/gtk_app.hpp"
#include "platform/media_permission.hpp"
#include "platform/page_bridge.hpp"
#include "platform/startup_marks.hpp"
#include "platform/uri_list.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace quorvin::platform::gtk {

struct GtkWebWindow::FocusModeFilter {
  bool out_by_grab = false;  // the last FocusOut came from a key grab
};

namespace {
std::size_t installed_filters = 0;  // main thread
}  // namespace

struct WindowSignals {
  static GtkWebWindow& self(gpointer data) { return *static_cast<GtkWebWindow*>(data); }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    // Listeners decide; the window is destroyed by request_close when nobody refuses.
    auto keep = self(data).shared_from_this();
    keep->request_close();
    return TRUE;
  }

  static void destroyed(GtkWidget*, gpointer data) { self(data).handle_destroyed(); }

  static void focus(GtkWebWindow& window, bool focused) {
    if (window.m_focused == focused) return;
    window.m_focused = focused;
    WindowEvent event;
    event.kind = WindowEvent::Kind::focus_changed;
    event.focused = focused;
    window.emit(event);
    window.m_bridge->emit("window-focus-changed", Json(focused));
  }
  static gboolean focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    focus(self(data), true);
    return FALSE;
  }
  static gboolean focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    // A key grab (the global capture shortcut's own among them) moves the keyboard focus to the
    // grabbing window until the key is released; GTK reports that as a plain focus-out. The
    // window keeps the focus for the program, so a shortcut pressed in it still counts as such.
    const auto& filter = self(data).m_focus_filter;
    if (filter && filter->out_by_grab) return FALSE;
    focus(self(data), false);
    return FALSE;
  }
  // Sees the X focus events before GTK translates them, for their mode: core events, or the
  // XInput 2 ones GTK selects instead when the server has the extension.
  static GdkFilterReturn focus_mode(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto& filter = *static_cast<GtkWebWindow::FocusModeFilter*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == FocusOut || event->type == FocusIn) {
      filter.out_by_grab = event->type == FocusOut && event->xfocus.mode == NotifyGrab;
    } else if (event->type == GenericEvent && event->xcookie.data && event->xcookie.extension == xi_opcode(event->xany.display)) {
      const int type = event->xcookie.evtype;
      if (type == XI_FocusOut || type == XI_FocusIn) {
        const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
        filter.out_by_grab = type == XI_FocusOut && focus->mode == XINotifyGrab;
      }
    }
    return GDK_FILTER_CONTINUE;
  }
  static int xi_opcode(Display* display) {
    static const int opcode = [display] {
      int major = 0, first_event = 0, first_error = 0;
      return XQueryExtension(display, "XInputExtension", &major, &first_event, &first_error) ? major : -1;
    }();
    return opcode;
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& window = self(data);
    window.m_iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    window.m_maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  static gboolean configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto& window = self(data);
    // The size asked for, or another one a window manager chose instead, ends the wait.
    LogicalSize size{double(event->width), double(event->height)};
    if (window.m_pending_size && (size == *window.m_pending_size || size != window.m_size_before_pending))
      window.m_pending_size.reset();
    return FALSE;
  }

  static gboolean mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& window = self(data);
    window.m_viewable = true;
    startup_mark("native:window-mapped");
    // Every window's events: the focus may sit on the toplevel's focus child.
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!window.m_focus_filter && gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
      window.m_focus_filter.reset(new GtkWebWindow::FocusModeFilter);
      gdk_window_add_filter(nullptr, focus_mode, window.m_focus_filter.get());
      ++installed_filters;
    }
    if (window.m_focus_when_viewable) {
      window.m_focus_when_viewable = false;
      gtk_window_present_with_time(GTK_WINDOW(widget), gtk_get_current_event_time());
    }
    return FALSE;
  }
  static gboolean unmapped(GtkWidget*, GdkEvent*, gpointer data) {
    self(data).m_viewable = false;
    self(data).m_focus_filter.reset();
    return FALSE;
  }

  // Kept for start_dragging, which the page calls while the button is still down.
  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    self(data).m_last_press = {event->button, event->x_root, event->y_root, event->time, true};
    return FALSE;
  }
  static gboolean button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& press = self(data).m_last_press;
    if (event->button == press.button) press.held = false;
    return FALSE;
  }

  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const char* page = webkit_web_view_get_uri(view);
        // An <a download> of the page's own blob: URL. With the web-process sandbox on, WebKit
        // starts its download only when the navigation is answered "download" (an ignored one
        // starts nothing); answered so, it is never shown in the window either way.
        if (uri && page_download_allowed(self(data).label(), page ? page : "", uri))
          webkit_policy_decision_download(decision);
        else if (uri && self(data).allows_navigation(uri))
          webkit_policy_decision_use(decision);
        else
          webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Subscriptions and peer connections belong to a document; a new one starts without any.
    if (event == WEBKIT_LOAD_COMMITTED) self(data).m_bridge->end_document();
    if (event == WEBKIT_LOAD_STARTED) {
      WindowEvent started;
      started.kind = WindowEvent::Kind::load_started;
      self(data).emit(started);
    }
  }

  static void process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    self(data).handle_web_process_terminated(reason);
  }

  static void close_view(WebKitWebView*, gpointer data) {
    auto keep = self(data).shared_from_this();
    auto& window = *keep;
    // A WebDriver session closing its window really closes it; a page's window.close() is a
    // close request like the window's close button.
    if (window.m_app.options().automation)
      gtk_widget_destroy(window.m_window.get());
    else
      window.request_close();
  }

  static void drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                        gpointer data) {
    self(data).handle_drop_data(context, selection);
  }
  static gboolean user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    return handle_invoke_message(self(data).m_app, view, message);
  }
  // Microphone, camera and screen requests are answered by allow_user_media; other kinds of
  // request keep WebKit's default (refused).
  static gboolean permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    const auto& dev_url = self(data).m_app.settings().dev_url;
    UserMediaRequest asked{.audio = bool(webkit_user_media_permission_is_for_audio_device(media)),
                           .video = bool(webkit_user_media_permission_is_for_video_device(media)),
                           .display = bool(webkit_user_media_permission_is_for_display_device(media)),
                           .page_url = uri ? std::string_view(uri) : std::string_view(),
                           .window_label = self(data).label()};
    if (allow_user_media(asked, dev_url ? std::string_view(*dev_url) : std::string_view()))
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }
  static void microphone_state(GObject*, GParamSpec*, gpointer data) { self(data).handle_microphone_state(); }
  // However the window goes out of sight (to the tray, by a command), a hold ends with it.
  static void hidden(GtkWidget*, gpointer data) { self(data).stop_microphone(); }
  static gboolean drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
    self(data).handle_drop(context);
    return FALSE;  // WebKit delivers the drop to the page as well
  }
};

void GtkWebWindow::FocusFilterRemoval::operator()(FocusModeFilter* filter) const {
  gdk_window_remove_filter(nullptr, WindowSignals::focus_mode, filter);
  --installed_filters;
  delete filter;
}

std::size_t GtkWebWindow::installed_focus_filters() { return installed_filters; }

void GtkWebWindow::connect_signals() {
  GtkWidget* window = m_window.get();
  GtkWidget* view = GTK_WIDGET(m_webview);
  g_signal_connect(window, "delete-event", G_CALLBACK(WindowSignals::delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(WindowSignals::destroyed), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(WindowSignals::focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(WindowSignals::focus_out), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(WindowSignals::window_state), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(WindowSignals::configure), this);
  g_signal_connect(window, "map-event", G_CALLBACK(WindowSignals::mapped), this);
  g_signal_connect(window, "unmap-event", G_CALLBACK(WindowSignals::unmapped), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(WindowSignals::button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(WindowSignals::button_release), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(WindowSignals::create_view), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(WindowSignals::load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowSignals::process_terminated), this);
  g_signal_connect(view, "close", G_CALLBACK(WindowSignals::close_view), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(WindowSignals::drag_data), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(WindowSignals::drag_drop), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(WindowSignals::user_message), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(WindowSignals::permission_request), this);
  g_signal_connect(view, "notify::microphone-capture-state", G_CALLBACK(WindowSignals::microphone_state), this);
  g_signal_connect(window, "hide", G_CALLBACK(WindowSignals::hidden), this);
}

void GtkWebWindow::handle_web_process_terminated(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || m_destroyed || m_parked_view) return;
  m_crash_reasons.push_back(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "内存超限" : "崩溃");
  auto delay = m_crash_policy.on_crash(CrashReloadPolicy::Clock::now());
  if (!delay) {
    std::string reasons;
    for (const auto& text : m_crash_reasons) reasons += (reasons.empty() ? "" : "、") + text;
    eprint("网页进程多次意外结束（" + reasons + "），窗口 " + label() + " 不再重新加载");
    // The webview leaves the window but stays alive: other calls may still hold it.
    GtkWidget* view = GTK_WIDGET(m_webview);
    m_parked_view = ObjectRef<GtkWidget>::retain(view);
    gtk_container_remove(GTK_CONTAINER(m_window.get()), view);
    GtkWidget* text = gtk_label_new("界面进程多次异常退出，请重新启动讯岚。");
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_container_add(GTK_CONTAINER(m_window.get()), text);
    gtk_widget_show(text);
    return;
  }
  eprint("网页进程意外结束（" + m_crash_reasons.back() + "），" + std::to_string(delay->count()) +
         " 毫秒后重新加载窗口 " + label());
  auto* weak = new std::weak_ptr<GtkWebWindow>(weak_from_this());
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(delay->count()),
      [](gpointer data) -> gboolean {
        auto window = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
        if (window && !window->m_destroyed && !window->m_parked_view) webkit_web_view_reload(window->m_webview);
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<GtkWebWindow>*>(data); });
}

void GtkWebWindow::handle_destroyed() {
  if (m_destroyed.exchange(true)) return;
  auto self = shared_from_this();  // the app's reference goes away below
  g_signal_handlers_disconnect_by_data(m_window.get(), this);
  g_signal_handlers_disconnect_by_data(m_webview, this);
  m_focus_filter.reset();
  m_bridge->end_document();
  m_app.forget_window(label());
  WindowEvent event;
  event.kind = WindowEvent::Kind::destroyed;
  emit(event);
}

namespace {

constexpr const char* uri_list_target = "text/uri-list";

// A drag that began in this process (the page's own, whose data the page chose) delivers no
// files: only a drop from another program may make files registrable.
bool dragged_from_here(GdkDragContext* context) { return gtk_drag_get_source_widget(context) != nullptr; }

bool offers_uri_list(GdkDragContext* context) {
  GdkAtom wanted = gdk_atom_intern_static_string(uri_list_target);
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next)
    if (GDK_POINTER_TO_ATOM(item->data) == wanted) return true;
  return false;
}

std::vector<std::string> local_paths(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  GStrvPtr uris(gtk_selection_data_get_uris(selection));
  if (!uris) return paths;
  for (gchar** uri = uris.get(); *uri; ++uri)
    if (auto path = file_uri_local_path(*uri)) paths.push_back(std::move(*path));
  return paths;
}

}  // namespace

// WebKit asks for a drag's data while the pointer moves, so the paths may be known before the
// drop, or arrive after it when nobody asked yet. Holding the context keeps its address from
// being reused by a later drag.
void GtkWebWindow::handle_drop_data(GdkDragContext* context, GtkSelectionData* selection) {
  GdkAtom target = gtk_selection_data_get_target(selection);
  if (target != gdk_atom_intern_static_string(uri_list_target) || dragged_from_here(context)) return;
  m_data_context = ObjectRef<GdkDragContext>::retain(context);
  m_drag_paths = local_paths(selection);
  if (m_drop_context.get() == context) {
    m_drop_context = {};
    deliver_drop(std::move(m_drag_paths));
    m_data_context = {};
  }
}

void GtkWebWindow::handle_drop(GdkDragContext* context) {
  if (dragged_from_here(context)) return;
  if (m_data_context.get() == context) {
    m_data_context = {};
    deliver_drop(std::move(m_drag_paths));
    return;
  }
  if (!offers_uri_list(context)) return;
  m_drop_context = ObjectRef<GdkDragContext>::retain(context);
  gtk_drag_get_data(GTK_WIDGET(m_webview), context, gdk_atom_intern_static_string(uri_list_target),
                    gtk_get_current_event_time());
}

void GtkWebWindow::deliver_drop(std::vector<std::string> paths) {
  m_drag_paths.clear();
  if (paths.empty()) return;
  m_bridge->emit("drag-drop", Json{{"paths", paths}});
  WindowEvent event;
  event.kind = WindowEvent::Kind::drag_drop;
  event.paths = std::move(paths);
  emit(event);
}

}  // namespace quorvin::platform::gtk
