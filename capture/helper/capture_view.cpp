/*
 * Shows the frozen desktop image in GTK windows and turns their events into calls on the capture
 * model. run() builds and shows the panes, then stays in gtk_main() until apply() meets a finished
 * or cancelled effect or the start-up grab is refused for good. Pointer handlers convert positions
 * to image pixels through the pane they came from. The model answers input with Effects, and
 * apply() carries them out by setting the cursor, queueing repaints, quitting the loop or opening
 * the save dialog. All panes share one model, so a repaint is queued on each of them.
 */
#include "capture/helper/capture_view.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "capture/helper/capture_paint.hpp"
#include "capture/helper/png_output.hpp"
#include "capture/helper/toolbar_accessible.hpp"

namespace quorvin::capture {
namespace {

// Doubles as the window title and the accessible name of the drawing area, so assistive tools can
// announce the instructions: drag to select, Enter to finish, Esc to cancel.
constexpr const char* kAccessibleName = "截取屏幕：拖动选择区域，Enter 完成，Esc 取消";
// A grab fails while another client holds one; the key of a global shortcut, for one, keeps the
// X server's grab of its owner until it is released. Try for half a second before giving up.
constexpr int kGrabAttempts = 50;
// The first attempt is made at once, so 50 attempts have 49 waits of 10 ms between them, about 490
// ms.
constexpr guint kGrabRetryMs = 10;

// The names are CSS cursor names, which GDK looks up in the cursor theme; set_cursor() also uses
// them as cache keys, so two shapes must not share a name.
const char* cursor_name(Cursor cursor) {
  switch (cursor) {
    case Cursor::Cross:
      return "crosshair";
    case Cursor::Move:
      return "move";
    case Cursor::SizeNwSe:
      return "nwse-resize";
    case Cursor::SizeNeSw:
      return "nesw-resize";
    case Cursor::SizeNs:
      return "ns-resize";
    case Cursor::SizeWe:
      return "ew-resize";
    case Cursor::Hand:
      return "pointer";
    case Cursor::Default:
      return "default";
  }
  return "default";
}

// Used by set_cursor() when the theme has no cursor of the CSS name. A corner shape stands for
// both ends of its diagonal, since a Cursor value does not tell the two corners apart.
GdkCursorType cursor_fallback(Cursor cursor) {
  switch (cursor) {
    case Cursor::Cross:
      return GDK_CROSSHAIR;
    case Cursor::Move:
      return GDK_FLEUR;
    case Cursor::SizeNwSe:
      return GDK_BOTTOM_RIGHT_CORNER;
    case Cursor::SizeNeSw:
      return GDK_BOTTOM_LEFT_CORNER;
    case Cursor::SizeNs:
      return GDK_SB_V_DOUBLE_ARROW;
    case Cursor::SizeWe:
      return GDK_SB_H_DOUBLE_ARROW;
    case Cursor::Hand:
      return GDK_HAND2;
    case Cursor::Default:
      return GDK_LEFT_PTR;
  }
  return GDK_LEFT_PTR;
}

// GDK numbers the buttons 1, 2 and 3 for left, middle and right; higher numbers, such as side
// buttons, become Other.
MouseButton mouse_button(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Other;
  }
}

// Eight date digits, a hyphen and six time digits take 15 characters plus the terminator, well
// within the 32 bytes. Two calls in the same second give the same name; the dialog's overwrite
// confirmation then asks before replacing a file.
std::string suggested_name() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("截图-") + stamp + ".png";
}

// One window of the capture: on X11 the one override-redirect window over the whole screen; on
// Wayland one full-screen window per output, each showing its output's part of the image.
struct Pane {
  // The widgets belong to GTK; ~CaptureView() destroys the window, and its child area goes with
  // it.
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  Rect rect;      // in image pixels
  int scale = 1;  // image pixels per window coordinate
  // Filled by on_realize() on X11 only. On Wayland it stays empty and on_draw() passes a null
  // pointer instead.
  Surface server_desktop;

  // Scales before rounding, so that fractions of a window coordinate still select a pixel: with
  // scale 2 and rect.x 1920, x = 10.5 gives 21 + 1920 = 1941. floor() rounds down left of the
  // window too: -0.25 becomes -1, where a plain cast would give 0.
  Point to_image(double x, double y) const {
    return {static_cast<int>(std::floor(x * scale)) + rect.x, static_cast<int>(std::floor(y * scale)) + rect.y};
  }
};

// Signal handlers hold a raw pointer to this object and the widgets hold raw Pane pointers, so the
// view has to stay at one address until its destructor has destroyed the windows.
class CaptureView {
 public:
  CaptureView(GdkDisplay* display, CaptureModel& model, bool wayland)
      : m_display(display), m_model(model), m_wayland(wayland) {}

  // Members are destroyed only after this body, so the Pane objects still exist while their
  // windows are torn down and pane_of() keeps working. m_dialog is set here only if the loop ended
  // while the save dialog was open.
  ~CaptureView() {
    for (auto& [name, cursor] : m_cursors) g_object_unref(cursor);
    if (m_dialog) gtk_widget_destroy(m_dialog);
    for (auto& pane : m_panes)
      if (pane->window) gtk_widget_destroy(pane->window);
  }

  Result<void> run() {
    if (m_wayland) {
      // The model's monitors are the outputs in image pixels, in GDK's monitor order.
      const auto& monitors = m_model.monitors();
      for (std::size_t i = 0; i < monitors.size(); ++i) build(monitors[i], static_cast<int>(i));
      // Without any monitor in the model, a single pane shows the whole image on output 0; later
      // code relies on m_panes.front() existing.
      if (m_panes.empty()) build({0, 0, m_model.size().width, m_model.size().height}, 0);
    } else {
      build({0, 0, m_model.size().width, m_model.size().height}, -1);
    }
    // Nothing is shown until every pane is built, because the handlers that run on showing use
    // m_panes.front() and walk the whole list.
    for (auto& pane : m_panes) {
      gtk_widget_show_all(pane->window);
      // No window manager stacks an override-redirect window, so it has to raise itself. Its
      // GdkWindow exists only after the show call above.
      if (!m_wayland) gdk_window_raise(gtk_widget_get_window(pane->window));
    }
#ifdef QUORVIN_TEST_HOOKS
    watch_test_input();
#endif
    gtk_main();
    // Finishing and cancelling both leave m_error empty and count as success; only grab_or_retry()
    // sets it.
    if (!m_error.empty()) return make_error(m_error);
    return success();
  }

 private:
  // `monitor`: the output a Wayland pane fills (-1: the X11 window over the whole screen).
  void build(Rect rect, int monitor) {
    // Each Pane has its own allocation, so the pointer stored on the widgets stays valid when
    // m_panes grows for the next output.
    auto& pane = *m_panes.emplace_back(std::make_unique<Pane>());
    Pane* self_pane = &pane;
    pane.rect = rect;
    if (monitor >= 0) {
      GdkMonitor* output = gdk_display_get_monitor(m_display, monitor);
      // Falls back to 1 when GDK has no such monitor, which also keeps the divisions by scale
      // below defined.
      pane.scale = output ? std::max(1, gdk_monitor_get_scale_factor(output)) : 1;
      pane.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_decorated(GTK_WINDOW(pane.window), FALSE);
      gtk_window_set_keep_above(GTK_WINDOW(pane.window), TRUE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(pane.window), TRUE);
      // GTK sizes are in window coordinates: an output of 3840 x 2160 image pixels at scale 2 asks
      // for 1920 x 1080.
      gtk_window_set_default_size(GTK_WINDOW(pane.window), rect.width / pane.scale, rect.height / pane.scale);
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(pane.window), gtk_widget_get_screen(pane.window), monitor);
    } else {
      // A popup window is override-redirect on X11, so the window manager neither places nor sizes
      // it; position and size are set here, and scale keeps its default of 1.
      pane.window = gtk_window_new(GTK_WINDOW_POPUP);
      gtk_window_move(GTK_WINDOW(pane.window), 0, 0);
      gtk_window_set_default_size(GTK_WINDOW(pane.window), rect.width, rect.height);
      gtk_widget_set_size_request(pane.window, rect.width, rect.height);
    }
    gtk_window_set_title(GTK_WINDOW(pane.window), kAccessibleName);
    // Keeps GTK from painting the theme's window background behind the area.
    gtk_widget_set_app_paintable(pane.window, TRUE);
    GtkWidget* window = pane.window;
    pane.area = capture_area_new(&m_model.toolbar());
    GtkWidget* area = pane.area;
    // Both widgets carry the pane because map-event arrives with the window while the drawing and
    // pointer signals arrive with the area.
    g_object_set_data(G_OBJECT(area), "quorvin-pane", self_pane);
    g_object_set_data(G_OBJECT(window), "quorvin-pane", self_pane);
    // Without this the gtk_widget_grab_focus() calls on the area would have no effect.
    gtk_widget_set_can_focus(area, TRUE);
    gtk_widget_add_events(
        area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
    // GTK emits query-tooltip only for widgets that have this property set.
    gtk_widget_set_has_tooltip(area, TRUE);
    atk_object_set_name(gtk_widget_get_accessible(area), kAccessibleName);
    gtk_container_add(GTK_CONTAINER(window), area);

    g_signal_connect(area, "realize", G_CALLBACK(+[](GtkWidget* w, CaptureView* self) { self->on_realize(pane_of(w)); }),
                     this);
    // Returning TRUE stops further draw handling, so nothing is painted over the image.
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, CaptureView* self) -> gboolean {
                       self->on_draw(pane_of(w), cr);
                       return TRUE;
                     }),
                     this);
    // The grab waits for this event because the X server refuses a grab on a window that is not
    // viewable yet.
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, CaptureView* self) -> gboolean {
                       self->on_map(pane_of(w));
                       return FALSE;
                     }),
                     this);
    g_signal_connect(area, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, CaptureView* self) -> gboolean {
                       self->on_press(pane_of(w), e);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(area, "button-release-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, CaptureView* self) -> gboolean {
                       // GDK reports a double click as press, release, press, 2BUTTON_PRESS,
                       // release. on_press() sets the flag at the fourth event; the fifth reads
                       // and clears it here, so the next ordinary release is not taken for the end
                       // of a double click.
                       bool second = self->m_second_click;
                       self->m_second_click = false;
                       self->apply(self->m_model.release(mouse_button(e->button), pane_of(w).to_image(e->x, e->y), second));
                       return TRUE;
                     }),
                     this);
    g_signal_connect(area, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, CaptureView* self) -> gboolean {
                       self->apply(self->m_model.move(pane_of(w).to_image(e->x, e->y)));
                       return FALSE;  // GTK's tooltips follow the motion too
                     }),
                     this);
    // Connected to the window, which receives key events first. Returning TRUE keeps GTK from
    // using keys itself, such as Tab to move the focus.
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, CaptureView* self) -> gboolean {
                       self->on_key(e);
                       return TRUE;
                     }),
                     this);
    // Another grab can take the pointer in the middle of a drag, after which the release may not
    // arrive; the model is told so that it need not wait for it.
    g_signal_connect(area, "grab-broken-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, CaptureView* self) -> gboolean {
                       self->apply(self->m_model.capture_lost());
                       return FALSE;
                     }),
                     this);
    g_signal_connect(area, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* w, gint x, gint y, gboolean, GtkTooltip* tooltip,
                                    CaptureView* self) -> gboolean { return self->on_tooltip(pane_of(w), x, y, tooltip); }),
                     this);
  }

  // Valid only for the widgets tagged in build(); for others the stored pointer is null and must
  // not be dereferenced.
  static Pane& pane_of(GtkWidget* widget) { return *static_cast<Pane*>(g_object_get_data(G_OBJECT(widget), "quorvin-pane")); }

  gboolean on_tooltip(const Pane& pane, gint x, gint y, GtkTooltip* tooltip) {
    auto tip = m_model.tooltip_at(pane.to_image(x, y));
    if (!tip) return FALSE;
    std::string text(tip->first);
    gtk_tooltip_set_text(tooltip, text.c_str());
    const Rect& r = tip->second;
    // The reverse of to_image(): with scale 2 and a pane at x = 1920, an image rectangle at x =
    // 1980, 32 wide, becomes x = 30, 16 wide. GTK asks again once the pointer leaves this area.
    GdkRectangle area{(r.x - pane.rect.x) / pane.scale, (r.y - pane.rect.y) / pane.scale, r.width / pane.scale,
                      r.height / pane.scale};
    gtk_tooltip_set_tip_area(tooltip, &area);
    return TRUE;
  }

  void on_realize(Pane& pane) {
    GdkWindow* window = gtk_widget_get_window(pane.area);
    if (!m_wayland) {
      // A server-side copy of the frozen image: repaints then copy within the X server instead of
      // uploading the whole image again for every frame.
      const Size size = m_model.size();
      pane.server_desktop =
          Surface::adopt(gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, size.width, size.height));
      Cairo cr(cairo_create(pane.server_desktop.get()));
      // SOURCE replaces the new surface's pixels instead of blending the image over them.
      cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr.get(), m_model.desktop().get(), 0, 0);
      cairo_paint(cr.get());
    }
    // Panes that are not realized yet have no GdkWindow and are skipped; each gets its cursor when
    // its own realize handler comes here.
    set_cursor(Cursor::Cross);
    // A compositor may have no seat (a headless one): then there is no pointer to follow.
    GdkSeat* seat = gdk_display_get_default_seat(m_display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    // Motion events arrive only when the pointer moves, so the model gets the starting position
    // here. Its effects are dropped; the first draw is still to come and needs no request.
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
    (void)m_model.move(pane.to_image(x, y));
  }

  void on_map(Pane& pane) {
    if (!m_wayland) {
      grab_or_retry(kGrabAttempts, false);
      return;
    }
    // A Wayland client cannot grab the seat: a full-screen window on top has the keyboard focus
    // and the pointer over its output, which is what the capture needs.
    if (&pane == m_panes.front().get()) gtk_widget_grab_focus(pane.area);
    // No grab exists on Wayland; the flag here means that the pane is mapped and can take input.
    m_grabbed = true;
    gtk_widget_queue_draw(pane.area);
  }

  void on_draw(const Pane& pane, cairo_t* cr) {
    {
      SavedState saved(cr);
      // Cairo applies the later transform to points first, so the offset below is in image pixels.
      // With scale 2 and a pane at (1920, 0), image pixel (1940, 50) moves to (20, 50) and lands
      // at window coordinate (10, 25).
      if (pane.scale != 1) cairo_scale(cr, 1.0 / pane.scale, 1.0 / pane.scale);
      cairo_translate(cr, -pane.rect.x, -pane.rect.y);
      paint(m_model, cr, pane.server_desktop.ok() ? pane.server_desktop.get() : nullptr);
    }
#ifdef QUORVIN_TEST_HOOKS
    if (!m_probe_written && m_grabbed) {
      // Set before the idle call runs, so that further draws do not queue a second probe. The idle
      // call puts the probe after this draw handler has returned.
      m_probe_written = true;
      g_idle_add(
          +[](gpointer data) -> gboolean {
            static_cast<CaptureView*>(data)->write_frame_probe();
            return G_SOURCE_REMOVE;
          },
          this);
    }
#endif
  }

#ifdef QUORVIN_TEST_HOOKS
  // Tests and the benchmark learn when the first frame is on the screen and input is taken.
  void write_frame_probe() {
    const char* probe = g_getenv("QUORVIN_CAPTURE_FRAME_PROBE");
    if (!probe) return;
    // Waits until the display server has handled the requests sent so far, so the time taken next
    // is not earlier than that.
    gdk_display_sync(m_display);
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Written under a temporary name and then renamed, so a test polling for the probe never reads
    // a half-written file. The unnamed stream closes at the end of its statement, before the
    // rename.
    std::string temp = std::string(probe) + ".part";
    std::ofstream(temp) << now << "\n";
    std::rename(temp.c_str(), probe);
  }
  bool m_probe_written = false;
#endif

#ifdef QUORVIN_TEST_HOOKS
  // Input for tests where the display offers no way to send any (a headless Wayland compositor):
  // lines on the FIFO named by $QUORVIN_CAPTURE_INPUT, in image pixels, become GDK events of the
  // pane under the point, handled as the display's own would be.
  //   press <button> <x> <y> | move <x> <y> | release <button> <x> <y> | key <key name>
  void watch_test_input() {
    const char* path = g_getenv("QUORVIN_CAPTURE_INPUT");
    if (!path) return;
    int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);  // read-write: no end of file between writers
    if (fd < 0) return;
    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_add_watch(
        channel, G_IO_IN,
        +[](GIOChannel* source, GIOCondition, gpointer data) -> gboolean {
          auto* self = static_cast<CaptureView*>(data);
          gchar* line = nullptr;
          // The channel buffers input, so one wake-up may hold several lines. All are taken; the
          // non-blocking descriptor ends the loop when no full line is left.
          while (g_io_channel_read_line(source, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
            self->test_input(g_strstrip(line));
            g_free(line);
            line = nullptr;
          }
          return G_SOURCE_CONTINUE;
        },
        this);
    // The watch keeps its own reference, so the descriptor stays open after this one is dropped.
    g_io_channel_unref(channel);
  }

  void test_input(const std::string& line) {
    char verb[16] = {};
    char name[64] = {};
    int button = 0, x = 0, y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(m_display);
    // gdk_event_put() queues a copy, so the original is freed here. Freeing also releases the
    // event's window, which is why each event below takes its own reference with g_object_ref().
    auto put = [](GdkEvent* event, GdkDevice* device) {
      if (device) {
        gdk_event_set_device(event, device);
        gdk_event_set_source_device(event, device);
      }
      gdk_event_put(event);
      gdk_event_free(event);
    };
    if (std::sscanf(line.c_str(), "key %63s", name) == 1) {
      GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(m_panes.front()->window)));
      event->key.keyval = gdk_keyval_from_name(name);
      event->key.time = GDK_CURRENT_TIME;
      put(event, seat ? gdk_seat_get_keyboard(seat) : nullptr);
      return;
    }
    bool moved = std::sscanf(line.c_str(), "move %d %d", &x, &y) == 2;
    if (!moved && std::sscanf(line.c_str(), "%15s %d %d %d", verb, &button, &x, &y) != 4) return;
    // A point outside every pane goes to the first one, with coordinates beyond that pane's edges.
    const Pane* pane = m_panes.front().get();
    for (auto& candidate : m_panes)
      if (candidate->rect.contains({x, y})) pane = candidate.get();
    // Kept as a double so that to_image() returns the same pixel: 1941 in a pane at 1920 with
    // scale 2 gives 10.5, and floor(21) + 1920 is 1941 again.
    const double local_x = static_cast<double>(x - pane->rect.x) / pane->scale;
    const double local_y = static_cast<double>(y - pane->rect.y) / pane->scale;
    GdkWindow* window = gtk_widget_get_window(pane->area);
    GdkEvent* event = nullptr;
    if (moved) {
      event = gdk_event_new(GDK_MOTION_NOTIFY);
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.x = local_x;
      event->motion.y = local_y;
      event->motion.time = GDK_CURRENT_TIME;
      event->motion.state = m_test_buttons;
    } else {
      const bool press = std::string_view(verb) == "press";
      if (!press && std::string_view(verb) != "release") return;
      event = gdk_event_new(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.x = local_x;
      event->button.y = local_y;
      event->button.button = static_cast<guint>(button);
      event->button.time = GDK_CURRENT_TIME;
      // GDK's state describes the buttons just before the event, so the mask is updated only after
      // it has been copied.
      event->button.state = m_test_buttons;
      const guint mask = button == 1 ? GDK_BUTTON1_MASK : button == 3 ? GDK_BUTTON3_MASK : 0;
      m_test_buttons = press ? (m_test_buttons | mask) : (m_test_buttons & ~mask);
    }
    put(event, seat ? gdk_seat_get_pointer(seat) : nullptr);
  }
  guint m_test_buttons = 0;
#endif

  GdkGrabStatus grab() {
    GdkSeat* seat = gdk_display_get_default_seat(m_display);
    // On the drawing area's own window, so that every grabbed event reaches the area's handlers.
    return gdk_seat_grab(seat, gtk_widget_get_window(m_panes.front()->area), GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr,
                         nullptr, nullptr, nullptr);
  }

  /// Takes the grab, retrying while another client holds it. At start-up a grab that cannot be had
  /// ends the program; after the save dialog the window goes on without it.
  void grab_or_retry(int attempts_left, bool optional) {
    GdkGrabStatus status = grab();
    if (status == GDK_GRAB_SUCCESS) {
      m_grabbed = true;
      gtk_widget_grab_focus(m_panes.front()->area);
      gtk_widget_queue_draw(m_panes.front()->area);
      return;
    }
    // Only a grab held by another client is worth waiting for; other failures go straight on. The
    // count includes the present attempt, so a call with 1 is the last.
    if (status == GDK_GRAB_ALREADY_GRABBED && attempts_left > 1) {
      struct Retry {
        CaptureView* view;
        int attempts;
        bool optional;
      };
      // The timer fires once, and GLib then calls the last function to free the Retry. A further
      // failure starts a new timer with a count one lower.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, kGrabRetryMs,
          +[](gpointer data) -> gboolean {
            auto* retry = static_cast<Retry*>(data);
            retry->view->grab_or_retry(retry->attempts, retry->optional);
            return G_SOURCE_REMOVE;
          },
          new Retry{this, attempts_left - 1, optional}, +[](gpointer data) { delete static_cast<Retry*>(data); });
      return;
    }
    if (optional) return;
    // run() returns this text as its error after the loop has ended.
    m_error = status == GDK_GRAB_ALREADY_GRABBED ? "无法独占鼠标和键盘：已被其他程序占用"
                                                 : "无法独占鼠标和键盘（状态 " + std::to_string(status) + "）";
    gtk_main_quit();
  }

  void on_press(const Pane& pane, GdkEventButton* e) {
    Point p = pane.to_image(e->x, e->y);
    // The second press of a double click also arrives as a plain press first, so the model sees
    // press() and then double_click(). Triple clicks and double clicks of other buttons are
    // ignored.
    if (e->type == GDK_BUTTON_PRESS) {
      apply(m_model.press(mouse_button(e->button), p));
    } else if (e->type == GDK_2BUTTON_PRESS && e->button == 1) {
      m_second_click = true;
      apply(m_model.double_click(p));
    }
  }

  void on_key(GdkEventKey* e) {
    KeyInput k;
    k.ctrl = e->state & GDK_CONTROL_MASK;
    k.shift = e->state & GDK_SHIFT_MASK;
    k.alt = e->state & GDK_MOD1_MASK;
    // X11 usually reports the Super key as Mod4, so either bit counts.
    k.super = e->state & (GDK_SUPER_MASK | GDK_MOD4_MASK);
    // Shift and Caps Lock change the key value, so letters are lowered first: Ctrl+Shift+C becomes
    // the letter 'c' with ctrl and shift set.
    guint key = gdk_keyval_to_lower(e->keyval);
    if (key == GDK_KEY_Escape) {
      k.key = Key::Escape;
    } else if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
      k.key = Key::Enter;
    } else if (key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab) {
      k.key = Key::Tab;
      // X11 keymaps commonly turn Shift+Tab into ISO_Left_Tab, which therefore implies Shift.
      k.shift = k.shift || key == GDK_KEY_ISO_Left_Tab;
    } else if (key == GDK_KEY_space) {
      k.key = Key::Space;
    } else if (key >= GDK_KEY_a && key <= GDK_KEY_z) {
      k.key = Key::Letter;
      k.letter = static_cast<char>('a' + (key - GDK_KEY_a));
    }
    apply(m_model.key(k));
  }

  void apply(const Effects& fx) {
    if (fx.has(Effects::kSetCursor)) set_cursor(fx.cursor);
    if (fx.has(Effects::kRepaint)) {
      for (auto& pane : m_panes) {
        gtk_widget_queue_draw(pane->area);
        capture_area_toolbar_changed(pane->area);
      }
    }
    // Ends the loop and returns before the save-as test, so a finished capture cannot open a
    // dialog even if both effects are set.
    if (fx.has(Effects::kFinished) || fx.has(Effects::kCancelled)) {
      gtk_main_quit();
      return;
    }
    if (fx.has(Effects::kSaveAs)) open_save_dialog();
  }

  // Creates each shape on first use and keeps it until the destructor, so frequent pointer motion
  // does not load cursors again.
  void set_cursor(Cursor cursor) {
    const char* name = cursor_name(cursor);
    auto found = m_cursors.find(name);
    if (found == m_cursors.end()) {
      GdkCursor* made = gdk_cursor_new_from_name(m_display, name);
      if (!made) made = gdk_cursor_new_for_display(m_display, cursor_fallback(cursor));
      found = m_cursors.emplace(name, made).first;
    }
    for (auto& pane : m_panes)
      if (GdkWindow* window = gtk_widget_get_window(pane->area)) gdk_window_set_cursor(window, found->second);
  }

  void open_save_dialog() {
    // m_dialog doubles as the sign that a dialog is open; a second request leaves the present one
    // alone.
    if (m_dialog) return;
    m_dialog = gtk_file_chooser_dialog_new("另存为", GTK_WINDOW(m_panes.front()->window), GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                           GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(m_dialog);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "PNG 图片 (*.png)");
    gtk_file_filter_add_pattern(filter, "*.png");
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested_name().c_str());
    gtk_window_set_modal(GTK_WINDOW(m_dialog), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(m_dialog), 760, 520);
    gtk_window_set_position(GTK_WINDOW(m_dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_keep_above(GTK_WINDOW(m_dialog), TRUE);
    // The dialog needs the pointer and keyboard while it is open.
    if (!m_wayland) {
      // The grab sends all pointer and keyboard events to the capture area, so the dialog could
      // not be used while it is held. on_save_response() asks for it again.
      gdk_seat_ungrab(gdk_display_get_default_seat(m_display));
      m_grabbed = false;
    }
    // The dialog runs in the same main loop instead of blocking here. Closing its window also
    // produces a response, so the clean-up runs in that case too.
    g_signal_connect(
        m_dialog, "response",
        G_CALLBACK(+[](GtkDialog*, gint response, CaptureView* self) { self->on_save_response(response); }), this);
    gtk_window_present(GTK_WINDOW(m_dialog));
  }

  void on_save_response(gint response) {
    // The path has to be copied out before the dialog that holds it is destroyed.
    std::string chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(m_dialog))) {
        chosen = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(m_dialog);
    m_dialog = nullptr;
    // The grab is optional here: if it cannot be had again, the capture and the chosen file are
    // kept. A retry only starts a timer, so saving does not wait for it.
    if (!m_wayland) grab_or_retry(kGrabAttempts, true);
    if (!chosen.empty()) apply(m_model.save_copy(with_png_extension(chosen)));
  }

  GdkDisplay* m_display;
  CaptureModel& m_model;
  bool m_wayland;
  std::vector<std::unique_ptr<Pane>> m_panes;
  GtkWidget* m_dialog = nullptr;
  // Holds one owned reference per CSS name, released in the destructor.
  std::map<std::string, GdkCursor*> m_cursors;
  std::string m_error;
  bool m_second_click = false;
  bool m_grabbed = false;
};

}  // namespace

// The view lives on this stack frame, so its windows are destroyed before the caller gets the
// result. The model is held by reference and must outlive the call; GTK must be initialised
// beforehand.
Result<void> run_capture_window(GdkDisplay* display, CaptureModel& model, bool wayland) {
  CaptureView view(display, model, wayland);
  return view.run();
}

}  // namespace quorvin::capture
