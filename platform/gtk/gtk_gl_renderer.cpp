// The name of the display's GL renderer, read without making a GL context current.

// First: the X11 headers below define macros (None, Status) that the backend's types would meet.
#include "platform/gtk/gtk_app.hpp"

#include <GL/glx.h>
#include <GL/glxext.h>
#include <gdk/gdkx.h>

#include <cstring>

namespace quorvin::platform::gtk {

// GLX_MESA_query_renderer answers for a screen without a context; only Mesa offers it, and only
// Mesa has the software renderers the policy looks for. Elsewhere (Wayland, other drivers) the
// name stays empty and the default policy holds.
std::string gl_renderer_name() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int screen = DefaultScreen(xdisplay);
  const char* extensions = glXQueryExtensionsString(xdisplay, screen);
  if (!extensions || !std::strstr(extensions, "GLX_MESA_query_renderer")) return {};
  auto query = reinterpret_cast<PFNGLXQUERYRENDERERSTRINGMESAPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererStringMESA")));
  if (!query) return {};
  const char* name = query(xdisplay, screen, 0, GLX_RENDERER_DEVICE_ID_MESA);
  return name ? std::string(name) : std::string();
}

}  // namespace quorvin::platform::gtk
