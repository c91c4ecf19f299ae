// Web-process extension: byte replies of commands handed over in shared memory. The UI process
// sends a sealed memfd with a "quorvin-bytes" message to the page; the page's bridge takes it
// once, by id, as an ArrayBuffer (one copy out of the file: the web process forbids array
// buffers over foreign memory). Only the top frame of app-origin pages gets the function.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>

namespace {

constexpr const char* message_name = "quorvin-bytes";
constexpr const char* take_function = "__quorvin_take_bytes";
constexpr const char* app_prefix = "quorvin://localhost/";
// Files a page never took are dropped beyond this many.
constexpr std::size_t held_limit = 256;

// A sealed file sent by the UI process and its size.
struct Held {
  int fd = -1;
  std::size_t size = 0;
};

// The files of one page that arrived and were not taken yet.
struct PageBytes {
  std::map<std::uint64_t, Held> held;
  void clear() {
    for (auto& [id, file] : held) close(file.fd);
    held.clear();
  }
  ~PageBytes() { clear(); }
};

PageBytes& page_bytes(WebKitWebPage* page) {
  auto* bytes = static_cast<PageBytes*>(g_object_get_data(G_OBJECT(page), "quorvin-bytes"));
  if (!bytes) {
    bytes = new PageBytes;
    g_object_set_data_full(G_OBJECT(page), "quorvin-bytes", bytes,
                           [](gpointer data) { delete static_cast<PageBytes*>(data); });
  }
  return *bytes;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), message_name) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")) || !fds ||
      g_unix_fd_list_get_length(fds) != 1)
    return TRUE;
  guint64 id = 0;
  g_variant_get(parameters, "(t)", &id);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size <= 0) {
    close(fd);
    return TRUE;
  }
  auto& bytes = page_bytes(page);
  if (bytes.held.size() >= held_limit) {
    close(bytes.held.begin()->second.fd);
    bytes.held.erase(bytes.held.begin());
  }
  if (auto [it, added] = bytes.held.emplace(id, Held{fd, std::size_t(info.st_size)}); !added) close(fd);
  return TRUE;
}

// __quorvin_take_bytes(id): the ArrayBuffer sent under `id`, once; undefined when absent.
JSCValue* take_bytes(double id, gpointer page_data) {
  auto* page = static_cast<WebKitWebPage*>(page_data);
  JSCContext* context = jsc_context_get_current();
  if (!(id >= 0 && id <= 9007199254740991.0)) return jsc_value_new_undefined(context);
  auto& bytes = page_bytes(page);
  auto it = bytes.held.find(std::uint64_t(id));
  if (it == bytes.held.end()) return jsc_value_new_undefined(context);
  Held file = it->second;
  bytes.held.erase(it);
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, file.size);
  gsize length = 0;
  auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
  std::size_t at = 0;
  while (data && at < length) {
    auto read = pread(file.fd, data + at, length - at, off_t(at));
    if (read <= 0) break;
    at += std::size_t(read);
  }
  close(file.fd);
  if (at != file.size) {
    g_object_unref(array);
    return jsc_value_new_undefined(context);
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || std::strncmp(uri, app_prefix, std::strlen(app_prefix)) != 0) return;
  // A new document starts with nothing held.
  page_bytes(page).clear();
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* function = jsc_value_new_function(context, take_function, G_CALLBACK(take_bytes), page, nullptr,
                                              JSC_TYPE_VALUE, 1, G_TYPE_DOUBLE);
  jsc_value_object_define_property_data(global, take_function, JSCValuePropertyFlags(0), function);
  g_object_unref(function);
  g_object_unref(global);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
