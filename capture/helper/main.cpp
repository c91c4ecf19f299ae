// quorvin-screenshot: freezes the X screen, lets the user select and mark up a region, and writes
// it as a PNG file to the one path it is given.
//
// Process contract (the shell starts it for every capture):
//   argument     exactly one, the output PNG path; standard input and output are not used
//   exit 0       the PNG is at the path (finished), or the user cancelled (no file is created)
//   exit 1       a failure; standard error holds one line "Kind: message" in UTF-8, for example
//                "InvalidArgument: 缺少截图输出路径". Kinds: InvalidArgument, DisplayError,
//                CaptureError, GrabError, InternalError. Messages of the libraries (GLib's log)
//                follow that line; on exit 0 nothing is written.
// The output file appears whole or not at all (a temporary in its folder is renamed over it).

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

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
#include "capture/helper/screen_freeze.hpp"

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

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

std::vector<Rect> monitor_rects(GdkDisplay* display) {
  std::vector<Rect> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    monitors.push_back({g.x, g.y, g.width, g.height});
  }
  return monitors;
}

int run(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') return fail("InvalidArgument", "缺少截图输出路径");
  const std::string output = argv[1];
  // An X image of the root window shows Wayland windows as black.
  if (wayland_session()) return fail("DisplayError", "截屏需要 X11 桌面会话");

  g_log_set_writer_func(collect_log, nullptr, nullptr);
  // The label font loads beside the GTK start-up and the freeze; joined before any drawing.
  PangoFontMap* font_map = nullptr;
  std::jthread fonts([&font_map] { font_map = prepare_label_font_map(); });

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

  fonts.join();
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(font_map));
  g_object_unref(font_map);

  CaptureModel model(std::move(*desktop), monitor_rects(display), output);
  if (auto shown = run_capture_window(display, model); !shown) return fail("GrabError", shown.message());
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
