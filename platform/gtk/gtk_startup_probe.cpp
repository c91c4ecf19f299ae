#include "platform/gtk/gtk_startup_probe.hpp"

#include <fstream>

namespace quorvin::platform::gtk {
namespace {

constexpr const char* handler_name = "quorvinStartupProbe";

constexpr const char* probe_script = R"js((() => {
  if (window.top !== window) return;
  const report = (entry) => window.webkit.messageHandlers.quorvinStartupProbe.postMessage(
      String(performance.timeOrigin + entry.startTime));
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (entry.name === "quorvin:first-script") report(entry);
  }).observe({ type: "mark", buffered: true });
})();)js";

void probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* path = static_cast<std::string*>(data);
  if (path->empty()) return;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::ofstream(*path) << text;
  g_free(text);
  path->clear();  // once per process
}

}  // namespace

void install_startup_probe(WebKitUserContentManager* content, const std::string& path) {
  WebKitUserScript* script = webkit_user_script_new(probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, handler_name);
  // The path lives as long as the process: the benchmark reads one start-up per run.
  g_signal_connect(content, "script-message-received::quorvinStartupProbe", G_CALLBACK(probe_message),
                   new std::string(path));
}

}  // namespace quorvin::platform::gtk
