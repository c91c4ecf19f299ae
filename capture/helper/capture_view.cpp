#include "capture/helper/capture_view.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

#include "capture/helper/capture_paint.hpp"
#include "capture/helper/png_output.hpp"
#include "capture/helper/toolbar_accessible.hpp"

namespace quorvin::capture {
namespace {

constexpr const char* kAccessibleName = "截取屏幕：拖动选择区域，Enter 完成，Esc 取消";
// A grab fails while another client holds one; the key of a global shortcut, for one, keeps the
// X server's grab of its owner until it is released. Try for half a second before giving up.
constexpr int kGrabAttempts = 50;
constexpr guint kGrabRetryMs = 10;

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

Point event_point(double x, double y) { return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))}; }

std::string suggested_name() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("截图-") + stamp + ".png";
}

class CaptureView {
 public:
  CaptureView(GdkDisplay* display, CaptureModel& model) : m_display(display), m_model(model) {}

  ~CaptureView() {
    for (auto& [name, cursor] : m_cursors) g_object_unref(cursor);
    if (m_dialog) gtk_widget_destroy(m_dialog);
    if (m_window) gtk_widget_destroy(m_window);
  }

  Result<void> run() {
    build();
    gtk_widget_show_all(m_window);
    gdk_window_raise(gtk_widget_get_window(m_window));
    gtk_main();
    if (!m_error.empty()) return make_error(m_error);
    return success();
  }

 private:
  void build() {
    const Size size = m_model.size();
    m_window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(m_window), kAccessibleName);
    gtk_window_move(GTK_WINDOW(m_window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(m_window), size.width, size.height);
    gtk_widget_set_size_request(m_window, size.width, size.height);
    gtk_widget_set_app_paintable(m_window, TRUE);
    m_area = capture_area_new(&m_model.toolbar());
    gtk_widget_set_can_focus(m_area, TRUE);
    gtk_widget_add_events(
        m_area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
    gtk_widget_set_has_tooltip(m_area, TRUE);
    atk_object_set_name(gtk_widget_get_accessible(m_area), kAccessibleName);
    gtk_container_add(GTK_CONTAINER(m_window), m_area);

    g_signal_connect(m_area, "realize", G_CALLBACK(+[](GtkWidget*, CaptureView* self) { self->on_realize(); }), this);
    g_signal_connect(m_area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, CaptureView* self) -> gboolean {
                       self->on_draw(cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, CaptureView* self) -> gboolean {
                       self->grab_or_retry(kGrabAttempts, false);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(m_area, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, CaptureView* self) -> gboolean {
                       self->on_press(e);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(m_area, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, CaptureView* self) -> gboolean {
                       bool second = self->m_second_click;
                       self->m_second_click = false;
                       self->apply(self->m_model.release(mouse_button(e->button), event_point(e->x, e->y), second));
                       return TRUE;
                     }),
                     this);
    g_signal_connect(m_area, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, CaptureView* self) -> gboolean {
                       self->apply(self->m_model.move(event_point(e->x, e->y)));
                       return FALSE;  // GTK's tooltips follow the motion too
                     }),
                     this);
    g_signal_connect(m_window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, CaptureView* self) -> gboolean {
                       self->on_key(e);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(m_area, "grab-broken-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, CaptureView* self) -> gboolean {
                       self->apply(self->m_model.capture_lost());
                       return FALSE;
                     }),
                     this);
    g_signal_connect(m_area, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip,
                                    CaptureView* self) -> gboolean { return self->on_tooltip(x, y, tooltip); }),
                     this);
  }

  gboolean on_tooltip(gint x, gint y, GtkTooltip* tooltip) {
    auto tip = m_model.tooltip_at({x, y});
    if (!tip) return FALSE;
    std::string text(tip->first);
    gtk_tooltip_set_text(tooltip, text.c_str());
    GdkRectangle area{tip->second.x, tip->second.y, tip->second.width, tip->second.height};
    gtk_tooltip_set_tip_area(tooltip, &area);
    return TRUE;
  }

  void on_realize() {
    // A server-side copy of the frozen image: repaints then copy within the X server instead of
    // uploading the whole image again for every frame.
    const Size size = m_model.size();
    GdkWindow* window = gtk_widget_get_window(m_area);
    m_server_desktop =
        Surface::adopt(gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, size.width, size.height));
    Cairo cr(cairo_create(m_server_desktop.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), m_model.desktop().get(), 0, 0);
    cairo_paint(cr.get());
    set_cursor(Cursor::Cross);
    gint x = 0, y = 0;
    gdk_window_get_device_position(window, gdk_seat_get_pointer(gdk_display_get_default_seat(m_display)), &x, &y,
                                   nullptr);
    (void)m_model.move({x, y});
  }

  void on_draw(cairo_t* cr) {
    paint(m_model, cr, m_server_desktop.ok() ? m_server_desktop.get() : nullptr);
#ifdef QUORVIN_TEST_HOOKS
    if (!m_probe_written && m_grabbed) {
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
    gdk_display_sync(m_display);
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string temp = std::string(probe) + ".part";
    std::ofstream(temp) << now << "\n";
    std::rename(temp.c_str(), probe);
  }
  bool m_probe_written = false;
#endif

  GdkGrabStatus grab() {
    GdkSeat* seat = gdk_display_get_default_seat(m_display);
    // On the drawing area's own window, so that every grabbed event reaches the area's handlers.
    return gdk_seat_grab(seat, gtk_widget_get_window(m_area), GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr, nullptr,
                         nullptr);
  }

  /// Takes the grab, retrying while another client holds it. At start-up a grab that cannot be had
  /// ends the program; after the save dialog the window goes on without it.
  void grab_or_retry(int attempts_left, bool optional) {
    GdkGrabStatus status = grab();
    if (status == GDK_GRAB_SUCCESS) {
      m_grabbed = true;
      gtk_widget_grab_focus(m_area);
      gtk_widget_queue_draw(m_area);
      return;
    }
    if (status == GDK_GRAB_ALREADY_GRABBED && attempts_left > 1) {
      struct Retry {
        CaptureView* view;
        int attempts;
        bool optional;
      };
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
    m_error = status == GDK_GRAB_ALREADY_GRABBED ? "无法独占鼠标和键盘：已被其他程序占用"
                                                 : "无法独占鼠标和键盘（状态 " + std::to_string(status) + "）";
    gtk_main_quit();
  }

  void on_press(GdkEventButton* e) {
    Point p = event_point(e->x, e->y);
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
    k.super = e->state & (GDK_SUPER_MASK | GDK_MOD4_MASK);
    guint key = gdk_keyval_to_lower(e->keyval);
    if (key == GDK_KEY_Escape) {
      k.key = Key::Escape;
    } else if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
      k.key = Key::Enter;
    } else if (key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab) {
      k.key = Key::Tab;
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
      gtk_widget_queue_draw(m_area);
      capture_area_toolbar_changed(m_area);
    }
    if (fx.has(Effects::kFinished) || fx.has(Effects::kCancelled)) {
      gtk_main_quit();
      return;
    }
    if (fx.has(Effects::kSaveAs)) open_save_dialog();
  }

  void set_cursor(Cursor cursor) {
    const char* name = cursor_name(cursor);
    auto found = m_cursors.find(name);
    if (found == m_cursors.end()) {
      GdkCursor* made = gdk_cursor_new_from_name(m_display, name);
      if (!made) made = gdk_cursor_new_for_display(m_display, cursor_fallback(cursor));
      found = m_cursors.emplace(name, made).first;
    }
    if (GdkWindow* window = gtk_widget_get_window(m_area)) gdk_window_set_cursor(window, found->second);
  }

  void open_save_dialog() {
    if (m_dialog) return;
    m_dialog = gtk_file_chooser_dialog_new("另存为", GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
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
    gdk_seat_ungrab(gdk_display_get_default_seat(m_display));
    m_grabbed = false;
    g_signal_connect(
        m_dialog, "response",
        G_CALLBACK(+[](GtkDialog*, gint response, CaptureView* self) { self->on_save_response(response); }), this);
    gtk_window_present(GTK_WINDOW(m_dialog));
  }

  void on_save_response(gint response) {
    std::string chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(m_dialog))) {
        chosen = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(m_dialog);
    m_dialog = nullptr;
    grab_or_retry(kGrabAttempts, true);
    if (!chosen.empty()) apply(m_model.save_copy(with_png_extension(chosen)));
  }

  GdkDisplay* m_display;
  CaptureModel& m_model;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_area = nullptr;
  GtkWidget* m_dialog = nullptr;
  Surface m_server_desktop;
  std::map<std::string, GdkCursor*> m_cursors;
  std::string m_error;
  bool m_second_click = false;
  bool m_grabbed = false;
};

}  // namespace

Result<void> run_capture_window(GdkDisplay* display, CaptureModel& model) {
  CaptureView view(display, model);
  return view.run();
}

}  // namespace quorvin::capture
