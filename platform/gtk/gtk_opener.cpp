// Opens web addresses with the desktop's default handler for their scheme (mimeapps.list and
// the .desktop files of the XDG data directories).

#include "platform/gtk/gtk_opener.hpp"

#include <gio/gio.h>

#include "platform/gtk/gtk_handles.hpp"

namespace quorvin::platform::gtk {

std::optional<OpenUrlFailure> launch_default_for_uri(const std::string& url) {
  ErrorSlot slot;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, slot.out())) return std::nullopt;
  const GError* error = slot.get();
  int code = 0;
  if (error && error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_SUPPORTED:  // no handler configured for the scheme
        code = 31;
        break;
      case G_IO_ERROR_NOT_FOUND:
        code = 2;
        break;
      case G_IO_ERROR_PERMISSION_DENIED:
        code = 5;
        break;
      case G_IO_ERROR_TIMED_OUT:
        code = 28;
        break;
      default:
        break;
    }
  } else if (error && error->domain == G_SPAWN_ERROR) {
    code = error->code == G_SPAWN_ERROR_NOENT ? 2 : error->code == G_SPAWN_ERROR_ACCES ? 5 : 28;
  }
  return OpenUrlFailure{code};
}

}  // namespace quorvin::platform::gtk
