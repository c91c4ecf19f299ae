// Web-process extension: the page's commands as user messages, and large byte replies in shared
// memory. Only the top frame of app-origin documents gets the functions.
//
// __quorvin_invoke(command, type, headers, body, callback) sends one "quorvin-invoke" message to
// the UI process, which answers it through the same transport as a scheme request
// (gtk_scheme.cpp); the reply message comes back to `callback(status, headers, body)` exactly
// once. A user message each way costs less than a scheme request, whose load goes through the
// loader machinery and whose body WebKit hands over in pieces. Large bodies travel as a sealed
// memfd in the message's fd list (one copy in, one out), not as a GVariant byte array, which
// is copied into and out of the IPC encoder.
//
// __quorvin_take_bytes(id) takes a byte reply of a scheme request that the UI process sent
// ahead of it in a sealed memfd with a "quorvin-bytes" message, once, as an ArrayBuffer.
//
// Byte replies are copied out of the file into an array of the page (the web process forbids
// array buffers over foreign memory).

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/gtk/gtk_handles.hpp"
#include "platform/gtk/web_extension/sealed_file.hpp"

namespace {

using quorvin::platform::gtk::ErrorSlot;
using quorvin::platform::gtk::GBytesPtr;
using quorvin::platform::gtk::GCharPtr;
using quorvin::platform::gtk::GVariantIterPtr;
using quorvin::platform::gtk::GVariantPtr;
using quorvin::platform::gtk::ObjectRef;
using Value = ObjectRef<JSCValue>;

constexpr const char* bytes_message = "quorvin-bytes";
constexpr const char* invoke_message = "quorvin-invoke";
constexpr const char* take_function = "__quorvin_take_bytes";
constexpr const char* invoke_function = "__quorvin_invoke";
constexpr const char* app_prefix = "quorvin://localhost/";
constexpr const char* ipc_base = "quorvin://localhost/__ipc/";
// Files a page never took are dropped beyond this many.
constexpr std::size_t held_limit = 256;
// Bodies from this size on go in a sealed memfd (below it the byte array is cheaper than
// making, filling and sealing a file).
constexpr std::size_t shared_body_from = 64 * 1024;

// A sealed file sent by the UI process and its size.
struct Held {
  int fd = -1;
  std::size_t size = 0;
};

// One page's state: files that arrived and were not taken yet, and the callbacks of calls in
// flight, which belong to the document that made them.
struct PageState {
  std::map<std::uint64_t, Held> held;
  std::map<std::uint64_t, Value> calls;
  std::uint64_t next_call = 1;

  void clear_held() {
    for (auto& [id, file] : held) close(file.fd);
    held.clear();
  }
  // A replaced document's callbacks are dropped uncalled; their replies find nothing.
  void drop_calls() { calls.clear(); }
  ~PageState() {
    clear_held();
    drop_calls();
  }
};

PageState& page_state(WebKitWebPage* page) {
  auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "quorvin-bridge"));
  if (!state) {
    state = new PageState;
    g_object_set_data_full(G_OBJECT(page), "quorvin-bridge", state,
                           [](gpointer data) { delete static_cast<PageState*>(data); });
  }
  return *state;
}

// An ArrayBuffer holding the `size` bytes of `fd`; undefined when they cannot all be read.
JSCValue* buffer_from_file(JSCContext* context, int fd, std::size_t size) {
  auto array = Value::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
  gsize length = 0;
  void* data = jsc_value_typed_array_get_data(array.get(), &length);
  if (length != size || (size && (!data || !quorvin::sealed::read_exact(fd, data, size))))
    return jsc_value_new_undefined(context);
  return jsc_value_typed_array_get_buffer(array.get());
}

JSCValue* buffer_from_bytes(JSCContext* context, const void* bytes, std::size_t size) {
  auto array = Value::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
  gsize length = 0;
  auto* data = jsc_value_typed_array_get_data(array.get(), &length);
  if (data && length == size && size) std::memcpy(data, bytes, size);
  return jsc_value_typed_array_get_buffer(array.get());
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), bytes_message) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")) || !fds ||
      g_unix_fd_list_get_length(fds) != 1)
    return TRUE;
  guint64 id = 0;
  g_variant_get(parameters, "(t)", &id);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  auto size = quorvin::sealed::file_size(fd);
  if (!size || *size == 0) {
    close(fd);
    return TRUE;
  }
  auto& state = page_state(page);
  if (state.held.size() >= held_limit) {
    close(state.held.begin()->second.fd);
    state.held.erase(state.held.begin());
  }
  if (auto [it, added] = state.held.emplace(id, Held{fd, *size}); !added) close(fd);
  return TRUE;
}

// __quorvin_take_bytes(id): the ArrayBuffer sent under `id`, once; undefined when absent.
JSCValue* take_bytes(double id, gpointer page_data) {
  auto* page = static_cast<WebKitWebPage*>(page_data);
  JSCContext* context = jsc_context_get_current();
  if (!(id >= 0 && id <= 9007199254740991.0)) return jsc_value_new_undefined(context);
  auto& state = page_state(page);
  auto it = state.held.find(std::uint64_t(id));
  if (it == state.held.end()) return jsc_value_new_undefined(context);
  Held file = it->second;
  state.held.erase(it);
  JSCValue* buffer = buffer_from_file(context, file.fd, file.size);
  close(file.fd);
  return buffer;
}

// The page's encodeURIComponent of a command name.
std::string encode_component(const char* text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at; ++at) {
    unsigned char c = *at;
    if (g_ascii_isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One call in flight: the page it came from (weakly) and its id there.
struct Call {
  GWeakRef page;
  std::uint64_t id = 0;
};

// Hands the reply (or the failure to get one) to the call's callback, once, unless its
// document was replaced meanwhile.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  ErrorSlot error;
  auto reply = ObjectRef<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  auto page = ObjectRef<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&call->page)));
  Value callback;
  if (page) {
    auto& state = page_state(page.get());
    if (auto it = state.calls.find(call->id); it != state.calls.end()) {
      callback = std::move(it->second);
      state.calls.erase(it);
    }
  }
  g_weak_ref_clear(&call->page);
  delete call;
  if (!callback) return;
  JSCContext* context = jsc_value_get_context(callback.get());
  int status = 0;
  auto headers = Value::adopt(jsc_value_new_object(context, nullptr, nullptr));
  Value body;
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(qa(ss)ay)"))) {
    guint16 code = 0;
    GVariantIter* iter_out = nullptr;
    GVariant* bytes_out = nullptr;
    g_variant_get(parameters, "(qa(ss)@ay)", &code, &iter_out, &bytes_out);
    GVariantIterPtr iter(iter_out);
    GVariantPtr bytes(bytes_out);
    status = code;
    bool byte_reply = false;
    const char* name = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(iter.get(), "(&s&s)", &name, &value)) {
      auto text = Value::adopt(jsc_value_new_string(context, value));
      GCharPtr lower(g_ascii_strdown(name, -1));
      jsc_value_object_set_property(headers.get(), lower.get(), text.get());
      if (g_ascii_strcasecmp(name, "x-quorvin-reply") == 0) byte_reply = std::strcmp(value, "bytes") == 0;
    }
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply.get());
    if (byte_reply && fds && g_unix_fd_list_get_length(fds) == 1) {
      int fd = g_unix_fd_list_get(fds, 0, nullptr);
      auto size = fd >= 0 ? quorvin::sealed::file_size(fd) : std::nullopt;
      if (size) body = Value::adopt(buffer_from_file(context, fd, *size));
      if (fd >= 0) close(fd);
    } else if (byte_reply) {
      body = Value::adopt(buffer_from_bytes(context, g_variant_get_data(bytes.get()), g_variant_get_size(bytes.get())));
    } else {
      GBytesPtr text(g_variant_get_data_as_bytes(bytes.get()));
      body = Value::adopt(jsc_value_new_string_from_bytes(context, text.get()));
    }
    if (!body || jsc_value_is_undefined(body.get())) {
      status = 0;
      body = Value::adopt(jsc_value_new_string(context, "命令结果没有送达"));
    }
  } else {
    // The view is gone, or it answered no reply of ours.
    body = Value::adopt(jsc_value_new_string(context, error ? error.message().c_str() : "命令结果没有送达"));
  }
  auto returned = Value::adopt(jsc_value_function_call(callback.get(), G_TYPE_INT, status, JSC_TYPE_VALUE,
                                                       headers.get(), JSC_TYPE_VALUE, body.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

// __quorvin_invoke(command, type, headers, body, callback): headers an array of [name, value]
// pairs, body a string or an ArrayBuffer or Uint8Array. Throws for arguments of other shapes.
void invoke(JSCValue* command, JSCValue* type, JSCValue* headers, JSCValue* body, JSCValue* callback,
            gpointer page_data) {
  auto* page = static_cast<WebKitWebPage*>(page_data);
  JSCContext* context = jsc_context_get_current();
  if (!jsc_value_is_string(command) || !jsc_value_is_string(type) || !jsc_value_is_array(headers) ||
      !jsc_value_is_function(callback)) {
    jsc_context_throw(context, "__quorvin_invoke: wrong arguments");
    return;
  }
  GVariantBuilder pairs;
  g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(ss)"));
  auto count = jsc_value_to_int32(Value::adopt(jsc_value_object_get_property(headers, "length")).get());
  for (gint32 i = 0; i < count; ++i) {
    auto pair = Value::adopt(jsc_value_object_get_property_at_index(headers, guint(i)));
    if (!jsc_value_is_array(pair.get())) continue;
    auto name = Value::adopt(jsc_value_object_get_property_at_index(pair.get(), 0));
    auto value = Value::adopt(jsc_value_object_get_property_at_index(pair.get(), 1));
    if (name && value && jsc_value_is_string(name.get()) && jsc_value_is_string(value.get())) {
      GCharPtr name_text(jsc_value_to_string(name.get()));
      GCharPtr value_text(jsc_value_to_string(value.get()));
      g_variant_builder_add(&pairs, "(ss)", name_text.get(), value_text.get());
    }
  }
  GCharPtr type_text(jsc_value_to_string(type));
  g_variant_builder_add(&pairs, "(ss)", "Content-Type", type_text.get());

  // The body's bytes, borrowed from the page's buffer or owned as a string.
  const void* data = nullptr;
  gsize size = 0;
  GCharPtr text;
  if (jsc_value_is_string(body)) {
    text.reset(jsc_value_to_string(body));
    data = text.get();
    size = std::strlen(text.get());
  } else if (jsc_value_is_array_buffer(body)) {
    data = jsc_value_array_buffer_get_data(body, &size);
  } else if (jsc_value_is_typed_array(body) &&
             jsc_value_typed_array_get_type(body) == JSC_TYPED_ARRAY_UINT8) {
    data = jsc_value_typed_array_get_data(body, &size);
  } else {
    g_variant_builder_clear(&pairs);
    jsc_context_throw(context, "__quorvin_invoke: the body is not a string, ArrayBuffer or Uint8Array");
    return;
  }
  int fd = size >= shared_body_from ? quorvin::sealed::make_file(data, size) : -1;
  GVariant* bytes = fd >= 0 ? g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1)
                            : g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
  text.reset();
  auto uri = std::string(ipc_base) + encode_component(GCharPtr(jsc_value_to_string(command)).get());
  GVariant* parameters = g_variant_new("(s@a(ss)@ay)", uri.c_str(), g_variant_builder_end(&pairs), bytes);
  WebKitUserMessage* message = nullptr;
  if (fd >= 0) {
    auto fds = ObjectRef<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));  // takes the fd
    message = webkit_user_message_new_with_fd_list(invoke_message, parameters, fds.get());
  } else {
    message = webkit_user_message_new(invoke_message, parameters);
  }
  auto& state = page_state(page);
  auto* call = new Call;
  g_weak_ref_init(&call->page, page);
  call->id = state.next_call++;
  state.calls.emplace(call->id, Value::retain(callback));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document starts with nothing held and no calls of its own in flight.
  auto& state = page_state(page);
  state.clear_held();
  state.drop_calls();
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || std::strncmp(uri, app_prefix, std::strlen(app_prefix)) != 0) return;
  auto context = ObjectRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto global = Value::adopt(jsc_context_get_global_object(context.get()));
  auto take = Value::adopt(jsc_value_new_function(context.get(), take_function, G_CALLBACK(take_bytes), page, nullptr,
                                                  JSC_TYPE_VALUE, 1, G_TYPE_DOUBLE));
  jsc_value_object_define_property_data(global.get(), take_function, JSCValuePropertyFlags(0), take.get());
  auto call = Value::adopt(jsc_value_new_function(context.get(), invoke_function, G_CALLBACK(invoke), page, nullptr,
                                                  G_TYPE_NONE, 5, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                                  JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  jsc_value_object_define_property_data(global.get(), invoke_function, JSCValuePropertyFlags(0), call.get());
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
