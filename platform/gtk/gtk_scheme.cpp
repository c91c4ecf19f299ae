// The app scheme: every request of quorvin:// becomes a platform HttpRequest answered by
// handle_app_request, finished on the main thread.

#include <libsoup/soup.h>

#include <atomic>

#include "platform/gtk/gtk_app.hpp"
#include "platform/startup_marks.hpp"

namespace quorvin::platform::gtk {
namespace {

// The largest body a command takes: a whole file of 1 GiB and room for its framing. A larger one
// is refused before it is held in memory.
constexpr std::uint64_t max_body_size = (1ull << 30) + 64 * 1024;
constexpr const char* body_too_large_text = "请求正文过大";

Result<Bytes> read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    auto declared = soup_message_headers_get_content_length(headers);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH && declared > max_body_size)
      return make_error(body_too_large_text);
  }
  // A request without a body (GET, or an empty POST) has no stream at all.
  auto stream = ObjectRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    auto at = body.size();
    body.resize(at + chunk);
    gsize read = 0;
    ErrorSlot error;
    if (!g_input_stream_read_all(stream.get(), body.data() + at, chunk, &read, nullptr, error.out()))
      return make_error("无法读取请求正文：" + error.message());
    body.resize(at + read);
    if (body.size() > max_body_size) return make_error(body_too_large_text);
    if (read < chunk) break;
  }
  return body;
}

Result<HttpRequest> read_request(WebKitURISchemeRequest* request) {
  HttpRequest http;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  http.method = method ? method : "GET";
  http.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) http.headers.add(name, value);
  }
  auto body = read_body(request);
  if (!body) return body.error();
  http.body = std::move(*body);
  return http;
}

void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Byte replies from this size on go in shared memory when the page can take them that way.
constexpr std::size_t shared_bytes_from = 32 * 1024;

bool accepts_shared_bytes(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* accept = headers ? soup_message_headers_get_one(headers, "x-quorvin-accept") : nullptr;
  return accept && std::string_view(accept) == "shared-bytes";
}

void respond(WebKitURISchemeRequest* request, HttpResponse response) {
  if (response.body.size() >= shared_bytes_from && response.headers.get("x-quorvin-reply") == "bytes" &&
      accepts_shared_bytes(request)) {
    if (auto id = send_shared_bytes(webkit_uri_scheme_request_get_web_view(request), response.body)) {
      response.headers.set("x-quorvin-bytes", std::to_string(*id));
      response.body.clear();
    }
  }
  auto* body = new Bytes(std::move(response.body));
  auto length = gint64(body->size());
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, body));
  auto stream = ObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto reply = ObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));

  int status = response.status >= 100 && response.status <= 599 ? response.status : 500;
  webkit_uri_scheme_response_set_status(reply.get(), guint(status), nullptr);
  // Once a header map is set WebKit takes the type from it alone (an absent Content-Type
  // means none, and scripts are refused), so the map always carries it.
  auto content_type = response.headers.get("Content-Type").value_or("application/octet-stream");
  response.headers.set("Content-Type", content_type);
  if (response.headers.contains("Content-Length")) response.headers.set("Content-Length", std::to_string(length));
  webkit_uri_scheme_response_set_content_type(reply.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.entries())
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
  startup_mark("native:first-response");
}

// One request in flight. `finish` may come from any thread; the WebKit request is finished
// and released on the main thread. A request that nobody finished is failed, not left open.
class PendingRequest {
 public:
  PendingRequest(MainThread main, WebKitURISchemeRequest* request)
      : m_main(std::move(main)), m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (!m_finished.exchange(true))
      hand_over([](WebKitURISchemeRequest* request) { finish_error(request, "请求没有得到回应"); });
  }

  void finish(HttpResponse response) {
    if (m_finished.exchange(true)) return;
    auto shared = std::make_shared<HttpResponse>(std::move(response));
    hand_over([shared](WebKitURISchemeRequest* request) { respond(request, std::move(*shared)); });
  }

 private:
  template <class F>
  void hand_over(F answer) {
    WebKitURISchemeRequest* request = m_request;
    // When the loop has ended the request is never finished; its reference is left as is.
    (void)m_main.run_or_post([request, answer] {
      answer(request);
      g_object_unref(request);
    });
  }

  MainThread m_main;
  WebKitURISchemeRequest* m_request;
  std::atomic<bool> m_finished{false};
};

void handle_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  // Only the app origin is served: quorvin://<other host> has no pages.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_origin_url(uri)) {
    finish_error(request, "未知的应用地址");
    return;
  }
  auto window = app.window_for_webview(webkit_uri_scheme_request_get_web_view(request));
  if (!window) {
    finish_error(request, "请求不属于任何窗口");
    return;
  }
  auto http = read_request(request);
  if (!http) {
    finish_error(request, http.message());
    return;
  }
  PageRequest page;
  page.app = &app;
  page.window = window;
  page.bridge = window->bridge();
  page.invoke = &app.builder().invoke();
  page.resource_hook = &window->builder().resource_hook;
  const char* page_uri = webkit_web_view_get_uri(window->webview());
  page.page_uri = page_uri ? page_uri : "";
  page.request = std::move(*http);
  startup_mark("native:first-request");
  auto pending = std::make_shared<PendingRequest>(app.main_thread(), request);
  handle_app_request(std::move(page), [pending](HttpResponse response) { pending->finish(std::move(response)); });
}

}  // namespace

void register_app_scheme(GtkApp& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, app_scheme.data(), handle_scheme_request, &app, nullptr);
}

}  // namespace quorvin::platform::gtk
