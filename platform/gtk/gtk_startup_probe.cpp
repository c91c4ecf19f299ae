#include "platform/gtk/gtk_startup_probe.hpp"

#include <fstream>
#include <set>

namespace quorvin::platform::gtk {
namespace {

constexpr const char* handler_name = "quorvinStartupProbe";

constexpr const char* probe_script = R"js((() => {
  if (window.top !== window) return;
  const marks = ["quorvin:first-script", "quorvin:login-ready", "quorvin:signed-in"];
  const report = (entry) => window.webkit.messageHandlers.quorvinStartupProbe.postMessage(
      entry.name + " " + String(performance.timeOrigin + entry.startTime));
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (marks.includes(entry.name)) report(entry);
  }).observe({ type: "mark", buffered: true });
})();)js";

struct ProbeFile {
  std::string path;
  std::set<std::string> written;
};

void probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* probe = static_cast<ProbeFile*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string line(text);
  g_free(text);
  std::string name = line.substr(0, line.find(' '));
  // Each mark once per process: a benchmark reads one start-up per run.
  if (!probe->written.insert(name).second) return;
  std::ofstream(probe->path, std::ios::app) << line << '\n';
}

std::string js_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c);
  }
  return out + "\"";
}

void add_document_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void install_startup_probe(WebKitUserContentManager* content, const std::string& path) {
  add_document_start_script(content, probe_script);
  webkit_user_content_manager_register_script_message_handler(content, handler_name);
  // The record lives as long as the process.
  auto* probe = new ProbeFile{path, std::set<std::string>()};
  g_signal_connect(content, "script-message-received::quorvinStartupProbe", G_CALLBACK(probe_message), probe);
}

void install_test_service_url(WebKitUserContentManager* content, const std::string& url) {
  add_document_start_script(content, "globalThis.__quorvin_test_service_url = " + js_string(url) + ";");
}

}  // namespace quorvin::platform::gtk
