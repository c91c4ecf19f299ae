// quorvin-screenshot: freezes the screen, lets the user select and mark up a region, and writes
// it as a PNG file to the one path it is given. On X11 the frozen image is the root window's; in
// a Wayland session it comes from the desktop's screenshot portal.
//
// Process contract (the shell starts it for every capture):
//   argument     exactly one, the output PNG path; standard input and output are not used
//   exit 0       the PNG is at the path (finished), or the user cancelled (no file is created)
//   exit 1       a failure; standard error holds one line "Kind: message" in UTF-8, for example
//                "InvalidArgument: 缺少截图输出路径". Kinds: InvalidArgument, DisplayError,
//                CaptureError, PortalError (Wayland: the portal is missing, refused or was
//                cancelled), GrabError, InternalError. Messages of the libraries (GLib's log)
//                follow that line; on exit 0 nothing is written.
// The output file appears whole or not at all (a temporary in its folder is renamed over it).

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pango/pangocairo.h>

#include "capture/helper/capture_model.hpp"
#include "capture/helper/capture_paint.hpp"
#include "capture/helper/capture_view.hpp"
#include "capture/helper/portal_screenshot.hpp"
#include "capture/helper/screen_freeze.hpp"
#include "platform/display_session.hpp"

namespace {

using namespace quorvin::capture;

// The libraries' log, held back so that a failure's own line comes first on standard error.
std::string library_log;

GLogWriterOutput collect_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
  if (level & G_LOG_LEVEL_ERROR) {
    // Fatal: the process aborts after this, so it goes out now.
    std::fprintf(stderr, "%s\n", text);
  } else {
    library_log += text;
    library_log += "\n";
  }
  g_free(text);
  return G_LOG_WRITER_HANDLED;
}

int fail(std::string_view kind, std::string_view message) {
  std::string line = std::string(kind) + ": " + std::string(message) + "\n" + library_log;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

// The monitors in image pixels: GDK's geometry (X11: device pixels already; Wayland: logical
// ones, times the output's scale, as the portal's image has the outputs' physical pixels).
std::vector<Rect> monitor_rects(GdkDisplay* display, bool scaled) {
  std::vector<Rect> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    const int s = scaled ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    monitors.push_back({g.x * s, g.y * s, g.width * s, g.height * s});
  }
  return monitors;
}

void use_label_font(std::jthread& fonts, PangoFontMap*& font_map) {
  fonts.join();
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(font_map));
  g_object_unref(font_map);
}

// A Wayland session: the image through the portal, the window full-screen on each output. There
// is no key state to read (the shortcut's keys are the compositor's), so no modifier wait.
int run_wayland(const std::string& output, std::jthread& fonts, PangoFontMap*& font_map) {
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(nullptr, nullptr)) return fail("DisplayError", "无法连接 Wayland 显示");
  GdkDisplay* display = gdk_display_get_default();
  auto desktop = portal_screenshot();
  if (!desktop) return fail("PortalError", desktop.message());
  use_label_font(fonts, font_map);
  CaptureModel model(std::move(*desktop), monitor_rects(display, true), output);
  if (auto shown = run_capture_window(display, model, true); !shown) return fail("GrabError", shown.message());
  return 0;
}

int run(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') return fail("InvalidArgument", "缺少截图输出路径");
  const std::string output = argv[1];

  g_log_set_writer_func(collect_log, nullptr, nullptr);
  // The label font loads beside the GTK start-up and the freeze; joined before any drawing.
  PangoFontMap* font_map = nullptr;
  std::jthread fonts([&font_map] { font_map = prepare_label_font_map(); });
  // An X image of the root window would show Wayland windows as black: the portal's road.
  if (quorvin::platform::wayland_session()) return run_wayland(output, fonts, font_map);

  gdk_set_allowed_backends("x11");
  // GTK gets no command line, so that an output path is never read as one of its options.
  if (!gtk_init_check(nullptr, nullptr)) return fail("DisplayError", "无法连接 X11 显示");
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("DisplayError", "截屏需要 X11 桌面会话");
  // Device pixels throughout: window coordinates equal pixels of the frozen image.
  gdk_x11_display_set_window_scale(display, 1);

  wait_for_modifier_release(display);
  auto desktop = freeze_root_window(display);
  if (!desktop) return fail("CaptureError", desktop.message());

  use_label_font(fonts, font_map);

  CaptureModel model(std::move(*desktop), monitor_rects(display, false), output);
  if (auto shown = run_capture_window(display, model, false); !shown) return fail("GrabError", shown.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    return fail("InternalError", error.what());
  } catch (...) {
    return fail("InternalError", "未知错误");
  }
}
