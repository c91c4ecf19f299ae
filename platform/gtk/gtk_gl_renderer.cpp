// The name of the display's GL renderer, read without making a GL context current.

// First: the X11 headers below define macros (None, Status) that the backend's types would meet.
#include "platform/gtk/gtk_app.hpp"

#include <GL/glx.h>
#include <GL/glxext.h>
#include <gdk/gdkx.h>

#include <cstring>

namespace quorvin::platform::gtk {

void enable_x11_threads() { XInitThreads(); }

std::string x11_display_name() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  const char* name = gdk_display_get_name(display);
  return name ? name : "";
}

// GLX_MESA_query_renderer answers for a screen without a context; only Mesa offers it, and only
// Mesa has the software renderers the policy looks for. Elsewhere (Wayland, other drivers) the
// name stays empty and the default policy holds. The connection is this call's own: GDK's is
// used by the main thread alone.
std::string gl_renderer_name(const std::string& x_display) {
  Display* xdisplay = XOpenDisplay(x_display.c_str());
  if (!xdisplay) return {};
  std::string renderer;
  int screen = DefaultScreen(xdisplay);
  const char* extensions = glXQueryExtensionsString(xdisplay, screen);
  auto query = extensions && std::strstr(extensions, "GLX_MESA_query_renderer")
                   ? reinterpret_cast<PFNGLXQUERYRENDERERSTRINGMESAPROC>(
                         glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererStringMESA")))
                   : nullptr;
  if (query) {
    if (const char* name = query(xdisplay, screen, 0, GLX_RENDERER_DEVICE_ID_MESA)) renderer = name;
  }
  XCloseDisplay(xdisplay);
  return renderer;
}

}  // namespace quorvin::platform::gtk
