// A minimal program on the GTK backend with automation allowed, for WebKitWebDriver to start:
// one window "main" whose page reports nothing; closing the window ends the program.

#include <cstdlib>

#include "platform/gtk/gtk_backend.hpp"

using namespace quorvin;
using namespace quorvin::platform;

namespace {

// serve ignores the request, so any path or method gets this one small page.
class Page : public AssetServer {
 public:
  HttpResponse serve(const HttpRequest&) const override {
    static const std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>automation</title></head>"
        "<body><p id=\"text\">讯岚</p></body></html>";
    HttpResponse response;
    response.headers.set("Content-Type", "text/html");
    response.body.assign(html.begin(), html.end());
    return response;
  }
};

class NoCommands : public CommandGate {
 public:
  // With false for any command and label, page script can reach nothing through the gate, which
  // suits a page that only has to be driven from outside.
  bool allows(std::string_view, std::string_view) const override { return false; }
};

}  // namespace

int main() {
  AppSettings settings;
  settings.identifier = "app.quorvin.automation-fixture";
  settings.version = "0.2.7";
  settings.assets = std::make_shared<Page>();
  settings.gate = std::make_shared<NoCommands>();
  AppBuilder builder;
  builder.setup([](App& app) -> Result<void> {
    // Setup hands a failed window_build back as its own error instead of going on without a
    // window.
    WindowConfig config;
    config.label = "main";
    config.url = "index.html";
    config.decorations = false;
    auto window = app.window_build(*window_builder_from_config(config));
    if (!window) return window.error();
    return success();
  });
  builder.on_window_event([](App& app, Window&, const WindowEvent& event) {
    // Other window events pass by unhandled; only the window's destruction asks the app to exit,
    // with code 0.
    if (event.kind == WindowEvent::Kind::destroyed) app.app_exit(0);
  });
  auto backend = gtk::make_backend(gtk::Options{.automation = true, .ephemeral = true});
  // builder and settings are moved from here, so hooks and settings must all be in place before
  // this call.
  auto app = backend->build(std::move(builder), std::move(settings));
  // run is not reached when the build fails; the process then ends with 101.
  if (!app) {
    eprint("failed to run: " + app.message());
    return 101;
  }
  return backend->run(**app);
}
