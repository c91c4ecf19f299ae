#include "shell/run_app.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "capture/screenshot_capture.hpp"
#include "capture/screenshot_route.hpp"
#include "platform/global_shortcut.hpp"
#include "context/app_context.hpp"
#include "files/attachment_handles.hpp"
#include "platform/single_instance.hpp"
#include "platform/startup_marks.hpp"
#include "platform/toasts.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_window.hpp"
#include "shell/tray.hpp"

namespace quorvin::shell {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
  platform::eprint(text);
  std::exit(101);
}

struct ContextJob {
  const context::AssetDescriptor* descriptor;
  std::unique_ptr<context::AppContext> result;
  bool failed = false;
};

void* build_context_thread(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->result = context::build_app_context(*job->descriptor);
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::unique_ptr<context::AppContext> build_context_on_thread(const context::AssetDescriptor& descriptor) {
  ContextJob job{&descriptor, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) fatal("failed to create the generated context");
  return std::move(job.result);
}

}  // namespace

// A second launch wakes the window, or with `--capture` (a desktop's own shortcut bound to
// `quorvin --capture`) starts a capture instead, leaving the window as it is.
void on_second_instance(platform::App& app, std::vector<std::string> arguments, std::string) {
  if (arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "--capture") != arguments.end()) {
    capture::on_capture_request(app);
    return;
  }
  schedule_main_window_wakeup(app);
}

platform::AppBuilder assemble_app() {
  platform::AppBuilder builder;
  builder.add_plugin(platform::plugin_single_instance(std::string(context::app_identifier), on_second_instance));
  // The dialog, notification, shortcut and opener plugins keep their place in the order;
  // their operations are provided by the subsystems that use them.
  builder.add_plugin({"dialog", nullptr});
  builder.add_plugin(platform::plugin_notification());
  builder.add_plugin(platform::plugin_global_shortcut(capture::on_screenshot_shortcut));
  builder.manage(std::make_shared<capture::ScreenshotRouteState>());
  builder.add_plugin({"opener", nullptr});
  builder.manage(std::make_shared<files::AttachmentHandles>());
  builder.setup([](platform::App& app) -> Result<void> {
    auto done = setup_app(app);
    if (!done) app.show_failure_dialog(main_window_title(), "讯岚无法启动：" + done.message());
    return done;
  });
  builder.invoke_handler(dispatch_command);
  builder.on_window_event(on_main_window_event);
  builder.on_window_event(files::on_attachment_window_event);
  return builder;
}

int run_app(platform::Backend& backend) {
  auto builder = assemble_app();
  auto context = build_context_on_thread(context::embedded_asset_descriptor());
  platform::startup_mark("native:context-built");
  auto app = backend.build(std::move(builder), context::app_settings(*context));
  if (!app) fatal("failed to run Quorvin: " + app.message());
  int code = backend.run(**app);
  // A capture under way still reaches the application (its last events): it ends first.
  (void)capture::end_capture_jobs(std::chrono::seconds(5));
  return code;
}

}  // namespace quorvin::shell
