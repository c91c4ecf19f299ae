/*
 * Puts small scripts into a page through its WebKitUserContentManager and takes back the strings
 * they post. For the probe, the page watches its own performance marks and posts each as text,
 * which the native side splits and passes to the startup marks. The service address goes the other
 * way, quoted into a script that runs at document start. The signal handlers get no user data, so
 * they hold nothing that could be destroyed before the content manager.
 */
#include "platform/gtk/gtk_startup_probe.hpp"

#include "platform/gtk/gtk_webkit_handles.hpp"
#include "platform/startup_marks.hpp"

#include <cstdio>

namespace quorvin::platform::gtk {
namespace {

// The same name stands in probe_script and in the signal detail of install_startup_probe; change
// all three together, or the marks are lost silently.
constexpr const char* handler_name = "quorvinStartupProbe";

// `buffered` also delivers marks set before the observer existed. timeOrigin plus startTime turns
// a page-relative time into epoch milliseconds: 1700000000000 + 250.5 is posted as
// "quorvin:login-ready 1700000000250.5".
constexpr const char* probe_script = R"js((() => {
  if (window.top !== window) return;
  const marks = ["quorvin:first-script", "quorvin:login-ready", "quorvin:signed-in"];
  const report = (entry) => window.webkit.messageHandlers.quorvinStartupProbe.postMessage(
      entry.name + " " + String(performance.timeOrigin + entry.startTime));
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (marks.includes(entry.name)) report(entry);
  }).observe({ type: "mark", buffered: true });
})();)js";

void probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  std::string line(text.get());
  auto space = line.find(' ');
  // The mark names hold no space, so the first one ends the name; g_ascii_strtod then reads the
  // decimal point whatever the locale.
  if (space == std::string::npos) return;
  // Each mark once per process: a benchmark reads one start-up per run.
  startup_mark_at(line.substr(0, space), g_ascii_strtod(line.c_str() + space + 1, nullptr));
}

std::string js_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    // Dropping control characters keeps a line break from ending the literal early. The cast keeps
    // UTF-8 bytes, which would be negative in a signed char and be dropped too.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c);
  }
  return out + "\"";
}

void add_document_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

#ifdef QUORVIN_TEST_HOOKS
void test_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  std::string line = std::string("test-report: ") + text.get();
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';  // one report, one line
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output to a pipe is block-buffered, so without the flush a waiting reader would not
  // see the report yet.
  std::fflush(stdout);
}
#endif

}  // namespace

void install_startup_probe(WebKitUserContentManager* content, const std::string& path) {
  add_document_start_script(content, probe_script);
  webkit_user_content_manager_register_script_message_handler(content, handler_name);
  set_startup_marks_file(path);
  g_signal_connect(content, "script-message-received::quorvinStartupProbe", G_CALLBACK(probe_message), nullptr);
}

void install_test_service_url(WebKitUserContentManager* content, const std::string& url) {
  add_document_start_script(content, "globalThis.__quorvin_test_service_url = " + js_string(url) + ";");
}

#ifdef QUORVIN_TEST_HOOKS
void install_test_page_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  webkit_user_content_manager_register_script_message_handler(content, "quorvinTestReport");
  g_signal_connect(content, "script-message-received::quorvinTestReport", G_CALLBACK(test_report), nullptr);
}
#endif

}  // namespace quorvin::platform::gtk
