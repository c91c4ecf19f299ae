/*
 * Supplies the parts of the application interface that need no particular desktop. The per-user
 * folders are derived from the settings' identifier, while the dialog and opener methods are
 * fallbacks that report failure or refusal until a backend overrides them. Small factories check
 * the required label or identifier before handing back a value. Set-up failures are written to
 * standard error and end the event loop.
 */
#include "platform/app.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/paths.hpp"

namespace quorvin::platform {

Result<std::filesystem::path> App::app_data_dir() const { return user_data_dir(settings().identifier); }

// Linux keeps no separate roaming folder: local data lives in the same directory.
Result<std::filesystem::path> App::app_local_data_dir() const { return user_data_dir(settings().identifier); }

Result<SaveDialogAnswer> App::dialog_save_file(const std::string&) { return make_error("no save dialog"); }

void App::opener_reveal_in_folder(const std::filesystem::path&, OpenerDone done) {
  done(make_error("no file manager"));
}

void App::dialog_ask(const std::string&, const std::string&, const std::string&, std::function<void(bool)> done) {
  // Without a dialog nobody can accept, so the answer is a refusal.
  done(false);
}
void App::opener_open_path(const std::filesystem::path&, OpenerDone done) { done(make_error("no application")); }

Result<WindowBuilder> window_builder_from_config(const WindowConfig& config) {
  // Only an empty label is refused; the other settings are copied into the builder unchecked.
  if (config.label.empty()) return make_error("窗口配置缺少标签");
  WindowBuilder builder;
  builder.config = config;
  return builder;
}

Result<MenuItem> menu_item_new(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator) {
  if (id.empty()) return make_error("菜单项缺少标识");
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<Menu> menu_new_with_items(std::vector<MenuItem> items) { return Menu{std::move(items)}; }

void eprint(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // One write per line, so lines of several threads do not interleave.
  auto written = ::write(STDERR_FILENO, text.data(), text.size());
  (void)written;
}

}  // namespace quorvin::platform

namespace quorvin::platform {

bool run_setup_hook(App& app, const SetupHook& hook) {
  // An unset hook counts as success, so a program without set-up work carries on.
  if (!hook) return true;
  auto result = hook(app);
  if (result) return true;
  eprint("Failed to setup app: " + result.message());
  app.app_exit(101);
  return false;
}

}  // namespace quorvin::platform
