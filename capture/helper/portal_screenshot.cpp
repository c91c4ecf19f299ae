/*
 * Makes one D-Bus call to the portal and turns its asynchronous answer into a surface.
 * portal_screenshot subscribes to the Response signal, sends the call, and then runs a main loop
 * until on_response has filled the shared Answer and quits it. A successful answer carries a URI,
 * which load_image decodes into pixels. The subscription holds a pointer to the Answer on the
 * stack, so it has to be removed before the function returns.
 */
#include "capture/helper/portal_screenshot.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include "platform/glib_handles.hpp"

namespace quorvin::capture {
namespace {

using platform::glib::ErrorSlot;
using platform::glib::GCharPtr;
using platform::glib::GVariantPtr;
using platform::glib::ObjectRef;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The Response signal of one request: its code and results, once it came.
struct Answer {
  // The request path to accept; set from the token first and replaced by the handle in the reply.
  std::string path;
  bool answered = false;
  // Codes other than 0 (success) and 1 (cancelled) count as refused, and so does this initial
  // value.
  guint32 code = 2;
  GVariantPtr results;
  GMainLoop* loop = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& answer = *static_cast<Answer*>(data);
  // The subscription matches Response signals of whatever path, so those of other requests are
  // dropped here, as is a repeated answer.
  if (answer.answered || answer.path != path) return;
  GVariant* results = nullptr;
  // The "@" hands over a reference to the dictionary, which the handle then owns, so the results
  // outlive the signal.
  g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
  answer.results.reset(results);
  answer.answered = true;
  g_main_loop_quit(answer.loop);
}

// An error that says there is no screenshot portal to ask, rather than one that refused.
bool portal_absent(const GError* error) {
  // Error codes have a meaning just within their domain, so the domain is compared first. Errors
  // outside the list, such as denied access, are reported as a refusal.
  if (!error || error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
      return true;
    default:
      return false;
  }
}

Result<Surface> load_image(const std::string& uri) {
  ObjectRef<GFile> file = ObjectRef<GFile>::adopt(g_file_new_for_uri(uri.c_str()));
  GCharPtr path(g_file_get_path(file.get()));
  if (!path) return make_error("截图服务给出的图像不是本地文件：" + uri);
  ErrorSlot error;
  auto pixbuf = ObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.get(), error.out()));
  if (!pixbuf) return make_error("无法读取截图服务给出的图像：" + error.message());
  const int width = gdk_pixbuf_get_width(pixbuf.get()), height = gdk_pixbuf_get_height(pixbuf.get());
  Surface surface = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (!surface.ok()) return make_error("无法为屏幕图像分配内存");
  Cairo cr(cairo_create(surface.get()));
  // RGB24 has no alpha, so an image with transparency is blended over a defined black.
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  cairo_paint(cr.get());
  gdk_cairo_set_source_pixbuf(cr.get(), pixbuf.get(), 0, 0);
  cairo_paint(cr.get());
  cr.reset();
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace

// Colons and dots are not allowed in a D-Bus object path, so the leading colon is dropped and the
// dots become underscores. The token goes in unchanged and must keep to letters, digits and
// underscores itself.
std::string portal_request_path(const std::string& unique_name, const std::string& handle_token) {
  std::string sender = unique_name.starts_with(':') ? unique_name.substr(1) : unique_name;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + handle_token;
}

Result<Surface> portal_screenshot() {
  ErrorSlot error;
  auto bus = ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return make_error(std::string(kPortalMissing) + "（无法连接会话总线：" + error.message() + "）");

  // The answer comes as a signal on a request object whose path follows from our name and the
  // token: listened to before the call, so that an answer as quick as the reply is not missed.
  GCharPtr token(g_strdup_printf("quorvin%u", g_random_int()));
  // A null context is the default one, where the subscription also delivers its signals. They wait
  // there until the loop runs, so on_response is not called during the synchronous call below.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Answer answer;
  answer.loop = loop;
  answer.path = portal_request_path(g_dbus_connection_get_unique_name(bus.get()), token.get());
  // No object path is given, because an older portal's path is not known until its reply;
  // on_response does the filtering.
  guint subscription =
      g_dbus_connection_signal_subscribe(bus.get(), nullptr, "org.freedesktop.portal.Request", "Response", nullptr,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.get()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  // Building the parameters consumes the options builder, so it needs no clearing. The default
  // timeout (-1) bounds just the reply with the request handle, not the wait for the user's
  // answer.
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
                                                "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                error.out()));
  // Stays in place for response codes that none of the branches below handle.
  Result<Surface> outcome = make_error(kPortalRefused);
  if (!reply) {
    outcome = make_error(portal_absent(error.get()) ? std::string(kPortalMissing)
                                                    : std::string(kPortalRefused) + "：" + error.message());
  } else {
    // Portals older than the handle token answer on a path of their own choosing.
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // The handle is borrowed from the reply and copied here, before the loop dispatches a signal
    // that is compared with it.
    answer.path = handle;
    if (!answer.answered) g_main_loop_run(loop);
    if (answer.code == 0) {
      const gchar* uri = nullptr;
      if (answer.results && g_variant_lookup(answer.results.get(), "uri", "&s", &uri) && uri && *uri)
        outcome = load_image(uri);
      else
        outcome = make_error(std::string(kPortalRefused) + "：截图服务没有给出图像");
    } else if (answer.code == 1) {
      outcome = make_error(kPortalCancelled);
    }
  }
  // Goes before the loop is released and the Answer ends, as the callback uses both.
  g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  g_main_loop_unref(loop);
  return outcome;
}

}  // namespace quorvin::capture
