// The platform's floor for the start-up, memory and command benchmarks (never installed): a
// GtkWindow holding a WebKitWebView (sandboxed web process, as the program's) that loads one
// page from a custom scheme. The page's inline
// script answers through one scheme request ("ready", with the time it ran); with "?ipc" it then
// measures round trips and 5 MiB bodies against an echo handler of the same scheme and posts
// the figures ("report"). The program prints each answer to stdout as one line and, after a
// report, exits. No context, no tray, no embedded assets, no framework.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* page_html = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head><body><script>
const at = performance.timeOrigin + performance.now();
const post = (path, body) => fetch("floor://localhost/" + path, { method: "POST", body });
const median = (values) => {
  const s = [...values].sort((a, b) => a - b), m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
async function ipc() {
  const ping = (n) => post("echo", JSON.stringify({ n })).then((r) => r.json());
  for (let i = 0; i < 200; i++) await ping(i);
  const perCall = [];
  for (let done = 0; done < 1000; done += 20) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) await ping(i);
    perCall.push((performance.now() - start) / 20);
  }
  let calls = 0;
  const end = performance.now() + 3000, start = performance.now();
  await Promise.all(Array.from({ length: 64 }, async () => {
    while (performance.now() < end) { await ping(calls); calls++; }
  }));
  const rate = calls / ((performance.now() - start) / 1000);
  const body = new Uint8Array(5 * 1024 * 1024);
  for (let i = 0; i < body.length; i++) body[i] = i & 0xff;
  const rates = [];
  for (let run = 0; run < 22; run++) {
    const t = performance.now();
    const size = Number(await (await post("sink", body)).text());
    if (size !== body.length) throw new Error("sink received " + size);
    if (run >= 2) rates.push(body.length / ((performance.now() - t) / 1000));
  }
  return `round-trip ${median(perCall).toFixed(3)}\nin-flight ${rate.toFixed(0)}\nupload ${median(rates).toFixed(0)}`;
}
post("ready", String(at)).then(() => {
  if (location.search === "?ipc") ipc().then((text) => post("report", text), (e) => post("report", "failed " + e));
});
</script></body></html>)html";

// "mark <name> <ms since the epoch>", the floor's start-up steps beside the program's.
void mark(const char* name) {
  std::printf("mark %s %.3f\n", name, double(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}

GBytes* read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return g_bytes_new(nullptr, 0);
  GOutputStream* out = g_memory_output_stream_new_resizable();
  g_output_stream_splice(out, stream, GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                               G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                         nullptr, nullptr);
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out));
  g_object_unref(out);
  g_object_unref(stream);
  return bytes;
}

void answer(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void handle(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/echo") {
    GBytes* body = read_body(request);
    answer(request, body, "application/json");
    g_bytes_unref(body);
    return;
  }
  if (path == "/ready" || path == "/report" || path == "/sink") {
    GBytes* body = read_body(request);
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    std::string text = path == "/sink" ? std::to_string(size) : std::string(data ? data : "", size);
    if (path != "/sink") {
      std::printf("%s %s\n", path.c_str() + 1, text.c_str());
      std::fflush(stdout);
    }
    g_bytes_unref(body);
    GBytes* reply = g_bytes_new(text.data(), text.size());
    answer(request, reply, "text/plain");
    g_bytes_unref(reply);
    if (path == "/report") g_idle_add([](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    return;
  }
  mark("first-request");
  GBytes* page = g_bytes_new_static(page_html, std::strlen(page_html));
  answer(request, page, "text/html");
  g_bytes_unref(page);
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk-init");
  bool ipc = argc > 1 && std::string(argv[1]) == "--ipc";
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The program's web processes run sandboxed; so do the floor's.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext*, gpointer) {
                     mark("web-process-launch");
                   }), nullptr);
  webkit_web_context_register_uri_scheme(context, "floor", handle, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1152, 778);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ipc ? "floor://localhost/?ipc" : "floor://localhost/");
  gtk_widget_show_all(window);
  mark("window-shown");
  gtk_main();
  return 0;
}
