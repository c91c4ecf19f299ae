// The app scheme and the extension's invoke messages: every request of quorvin:// and every
// command message becomes a platform HttpRequest answered by handle_app_request, finished on
// the main thread.

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include <atomic>
#include <deque>
#include <memory>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/web_extension/sealed_file.hpp"
#include "platform/runtime.hpp"
#include "platform/startup_marks.hpp"
#include "platform/unique_fd.hpp"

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
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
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

// One reply owed to the page, for a scheme request or an invoke message. `finish` may come from
// any thread; the reply is sent and the target released on the main thread. A target that
// nobody finished is failed, not left open.
template <class Target>
class Pending {
 public:
  using Respond = void (*)(Target*, HttpResponse);
  using Fail = void (*)(Target*, const std::string&);
  Pending(MainThread main, Target* target, Respond respond, Fail fail)
      : m_main(std::move(main)), m_target(static_cast<Target*>(g_object_ref(target))), m_respond(respond),
        m_fail(fail) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (!m_finished.exchange(true))
      hand_over([fail = m_fail](Target* target) { fail(target, "请求没有得到回应"); });
  }

  void finish(HttpResponse response) {
    if (m_finished.exchange(true)) return;
    auto shared = std::make_shared<HttpResponse>(std::move(response));
    hand_over([shared, respond = m_respond](Target* target) { respond(target, std::move(*shared)); });
  }

  void fail(const std::string& text) {
    if (m_finished.exchange(true)) return;
    hand_over([text, fail = m_fail](Target* target) { fail(target, text); });
  }

 private:
  template <class F>
  void hand_over(F answer) {
    Target* target = m_target;
    // When the loop has ended the target is never answered; its reference is left as is.
    (void)m_main.run_or_post([target, answer] {
      auto held = ObjectRef<Target>::adopt(target);
      answer(target);
    });
  }

  MainThread m_main;
  Target* m_target;
  Respond m_respond;
  Fail m_fail;
  std::atomic<bool> m_finished{false};
};

using PendingRequest = Pending<WebKitURISchemeRequest>;
using PendingMessage = Pending<WebKitUserMessage>;

// The page request of a window, as both paths build it: the window, its bridge and hooks, and
// the URI of the page the view shows.
PageRequest window_request(GtkApp& app, const std::shared_ptr<GtkWebWindow>& window, HttpRequest http) {
  PageRequest page;
  page.app = &app;
  page.window = window;
  page.bridge = window->bridge();
  page.invoke = &app.builder().invoke();
  page.resource_hook = &window->builder().resource_hook;
  const char* page_uri = webkit_web_view_get_uri(window->webview());
  page.page_uri = page_uri ? page_uri : "";
  page.request = std::move(http);
  return page;
}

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
  startup_mark("native:first-request");
  auto pending = std::make_shared<PendingRequest>(app.main_thread(), request, respond, finish_error);
  handle_app_request(window_request(app, window, std::move(*http)),
                     [pending](HttpResponse response) { pending->finish(std::move(response)); });
}

// Commands from the page's extension (web_extension/bridge_extension.cpp): one "quorvin-invoke"
// message per call, answered with one reply message through the same handle_app_request.
constexpr const char* invoke_message = "quorvin-invoke";
// Byte replies from this size on go in a sealed memfd in the reply's fd list.
constexpr std::size_t shared_reply_from = 64 * 1024;
// Headers the page does not set: the transport supplies them, as WebKit does for a fetch.
constexpr std::string_view transport_headers[] = {"origin", "host", "content-length"};

bool is_transport_header(std::string_view name) {
  for (auto header : transport_headers)
    if (name.size() == header.size() && g_ascii_strncasecmp(name.data(), header.data(), name.size()) == 0) return true;
  return false;
}

void reply_message(WebKitUserMessage* message, HttpResponse response) {
  GVariantBuilder headers;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [name, value] : response.headers.entries())
    g_variant_builder_add(&headers, "(ss)", name.c_str(), value.c_str());
  int fd = -1;
  if (response.body.size() >= shared_reply_from && response.headers.get("x-quorvin-reply") == "bytes")
    fd = sealed::make_file(response.body.data(), response.body.size());
  GVariant* body = nullptr;
  if (fd >= 0 || response.body.empty()) {
    body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  } else {
    auto* owned = new Bytes(std::move(response.body));
    body = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, owned->data(), owned->size(), TRUE,
                                   [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
  }
  auto status = guint16(response.status >= 100 && response.status <= 599 ? response.status : 500);
  GVariant* parameters = g_variant_new("(q@a(ss)@ay)", status, g_variant_builder_end(&headers), body);
  WebKitUserMessage* reply = nullptr;
  if (fd >= 0) {
    auto fds = ObjectRef<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));  // takes the fd
    reply = webkit_user_message_new_with_fd_list(invoke_message, parameters, fds.get());
  } else {
    reply = webkit_user_message_new(invoke_message, parameters);
  }
  webkit_user_message_send_reply(message, reply);
}

// A refusal reaches the page as the scheme path's error reply: its text, rejected as a string.
void fail_message(WebKitUserMessage* message, const std::string& text) { reply_message(message, failure_response(text)); }

}  // namespace

namespace {

// An invoke message as it arrives: the request, and for a large body the sealed file that
// holds it, still unread.
struct InvokeArrival {
  HttpRequest http;
  UniqueFd body_file;
  std::size_t body_size = 0;
};

Result<InvokeArrival> take_invoke_message(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa(ss)ay)")))
    return make_error("未知的应用地址");
  const char* uri = nullptr;
  GVariantIter* headers_iter = nullptr;
  GVariant* body_value = nullptr;
  g_variant_get(parameters, "(&sa(ss)@ay)", &uri, &headers_iter, &body_value);
  GVariantIterPtr headers(headers_iter);
  GVariantPtr body(body_value);
  InvokeArrival arrival;
  HttpRequest& http = arrival.http;
  http.method = "POST";
  http.uri = uri;
  auto url = parse_url(http.uri);
  bool command = is_app_origin_url(http.uri) && url && url->path.rfind("/__ipc/", 0) == 0;
  if (command) {
    const char* name = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(headers.get(), "(&s&s)", &name, &value))
      if (!is_transport_header(name)) http.headers.add(name, value);
    http.headers.set("Origin", std::string(app_origin));
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(body.get(), &size, 1));
    http.body.assign(data, data + size);
  }
  if (!command) return make_error("未知的应用地址");
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) == 0) {
    if (http.body.size() > max_body_size) return make_error(body_too_large_text);
    return arrival;
  }
  // A large body: the one sealed file of the message, read later in one piece.
  UniqueFd fd(g_unix_fd_list_get_length(fds) == 1 && http.body.empty() ? g_unix_fd_list_get(fds, 0, nullptr) : -1);
  auto file_size = fd ? sealed::file_size(fd.get()) : std::nullopt;
  if (!file_size) return make_error("无法读取请求正文");
  if (*file_size > max_body_size) return make_error(body_too_large_text);
  arrival.body_file = std::move(fd);
  arrival.body_size = *file_size;
  return arrival;
}

Result<Bytes> read_body_file(const UniqueFd& fd, std::size_t size) {
  Bytes body(size);
  if (!sealed::read_exact(fd.get(), body.data(), body.size())) return make_error("无法读取请求正文");
  return body;
}

// The invoke messages of one view, handed to handle_app_request in their order of arrival. A
// body in a sealed file (up to 1 GiB) is read on a blocking job, never on the main thread; the
// messages behind it wait until it is in. Used on the main thread only.
class InvokeQueue : public std::enable_shared_from_this<InvokeQueue> {
 public:
  struct Entry {
    std::shared_ptr<PendingMessage> pending;
    PageRequest page;
    bool ready = false;
    std::optional<std::string> failure;
  };

  explicit InvokeQueue(GtkApp& app) : m_app(app) {}

  static std::shared_ptr<InvokeQueue> of(GtkApp& app, WebKitWebView* webview) {
    constexpr const char* key = "quorvin-invoke-queue";
    if (auto* held = static_cast<std::shared_ptr<InvokeQueue>*>(g_object_get_data(G_OBJECT(webview), key)))
      return *held;
    auto* held = new std::shared_ptr<InvokeQueue>(std::make_shared<InvokeQueue>(app));
    g_object_set_data_full(G_OBJECT(webview), key, held,
                           [](gpointer data) { delete static_cast<std::shared_ptr<InvokeQueue>*>(data); });
    return *held;
  }

  void add(std::shared_ptr<PendingMessage> pending, PageRequest page, UniqueFd body_file, std::size_t body_size) {
    if (!body_file && m_waiting.empty()) return dispatch(std::move(pending), std::move(page));
    auto entry = std::make_shared<Entry>(Entry{std::move(pending), std::move(page), !body_file, std::nullopt});
    m_waiting.push_back(entry);
    if (!body_file) return;
    std::weak_ptr<InvokeQueue> queue = weak_from_this();
    MainThread main = m_app.main_thread();
    auto file = std::make_shared<UniqueFd>(std::move(body_file));
    (void)spawn_blocking_job([entry, queue, main, file, body_size] {
      auto body = std::make_shared<Result<Bytes>>(read_body_file(*file, body_size));
      file->reset();
      // A view that is gone drops its queue, and with it the entry, whose message then answers
      // an error. When the loop has ended nothing is answered.
      (void)main.post([entry, queue, body] {
        if (*body)
          entry->page.request.body = std::move(**body);
        else
          entry->failure = body->message();
        entry->ready = true;
        if (auto alive = queue.lock()) alive->drain();
      });
    });
  }

 private:
  void drain() {
    while (!m_waiting.empty() && m_waiting.front()->ready) {
      auto entry = std::move(m_waiting.front());
      m_waiting.pop_front();
      if (entry->failure)
        entry->pending->fail(*entry->failure);
      else
        dispatch(std::move(entry->pending), std::move(entry->page));
    }
  }

  static void dispatch(std::shared_ptr<PendingMessage> pending, PageRequest page) {
    handle_app_request(std::move(page), [pending](HttpResponse response) { pending->finish(std::move(response)); });
  }

  GtkApp& m_app;
  std::deque<std::shared_ptr<Entry>> m_waiting;
};

}  // namespace

Result<HttpRequest> read_invoke_message(WebKitUserMessage* message) {
  auto arrival = take_invoke_message(message);
  if (!arrival) return arrival.error();
  if (arrival->body_file) {
    auto body = read_body_file(arrival->body_file, arrival->body_size);
    if (!body) return body.error();
    arrival->http.body = std::move(*body);
  }
  return std::move(arrival->http);
}

gboolean handle_invoke_message(GtkApp& app, WebKitWebView* webview, WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), invoke_message) != 0) return FALSE;
  auto pending = std::make_shared<PendingMessage>(app.main_thread(), message, reply_message, fail_message);
  auto window = app.window_for_webview(webview);
  if (!window) {
    pending->fail("请求不属于任何窗口");
    return TRUE;
  }
  auto arrival = take_invoke_message(message);
  if (!arrival) {
    pending->fail(arrival.message());
    return TRUE;
  }
  // The page's URI as the message arrived, even when its body is still to be read.
  auto page = window_request(app, window, std::move(arrival->http));
  // The call holds its place among the page's calls in flight from here on, while its body is
  // still to be read as well.
  if (page.bridge && !(page.call_place = page.bridge->take_call_place())) {
    pending->fail(too_many_calls_text());
    return TRUE;
  }
  InvokeQueue::of(app, webview)->add(std::move(pending), std::move(page), std::move(arrival->body_file),
                                     arrival->body_size);
  return TRUE;
}

void register_app_scheme(GtkApp& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, app_scheme.data(), handle_scheme_request, &app, nullptr);
}

}  // namespace quorvin::platform::gtk
