/*
 * Joins the command declarations with the functions that carry them out. bound_bodies() lists one
 * bind() per command; build_command_table() takes that list, picks the body for each declaration
 * by name and stops the process if the two sides do not match. program_commands() does this once,
 * on its first call, and hands out the same table from then on. Most bodies are bound straight to
 * a subsystem function; a lambda stands where arguments or result have to be adapted or something
 * more has to happen.
 */
#include "shell/command_list.hpp"

#include <algorithm>

#include "cache/message_cache.hpp"
#include "capture/screenshot_capture.hpp"
#include "capture/screenshot_route.hpp"
#include "capture/screenshot_shortcut.hpp"
#include "context/identity_key.hpp"
#include "context/key_commands.hpp"
#include "context/remembered_login.hpp"
#include "files/attachment_handles.hpp"
#include "files/cache_clearing.hpp"
#include "files/cached_files.hpp"
#include "files/clipboard_commands.hpp"
#include "files/downloads.hpp"
#include "files/web_links.hpp"
#include "shell/device_name.hpp"
#include "shell/tray.hpp"
#include "shell/notifications.hpp"
#include "updater/update_commands.hpp"
#include "updater/updates.hpp"

namespace quorvin::shell {
namespace {

// The bodies of this build, one bind() per command, e.g.
//   bind(commands::get_device_name, &shell::get_device_name),
std::vector<CommandEntry> bound_bodies() {
  // The order here is free, since the table follows commands::all: update_apply is bound before
  // update_open_installer but comes after it in the table. A body may return a Result, as the one
  // for get_device_name does, or finish through a platform::Completion as its last parameter. That
  // choice is not tied to the mode: write_download_file is declared sync and still completes
  // through `done`.
  return {
      bind(commands::message_notifications, &shell::message_notifications),
      bind(commands::show_message_notification, &shell::show_message_notification),
      bind(commands::set_notification_hovered, &shell::set_notification_hovered),
      bind(commands::set_notification_privacy, &shell::set_notification_privacy),
      bind(commands::set_notification_session, &shell::set_notification_session),
      bind(commands::sync_notification_unread, &shell::sync_notification_unread),
      bind(commands::open_message_notification, &shell::open_message_notification),
      bind(commands::clear_notification_session, &shell::clear_notification_session),
      bind(commands::dismiss_message_notification, &shell::dismiss_message_notification),
      bind(commands::dismiss_conversation_notifications, &shell::dismiss_conversation_notifications),
      bind(commands::get_device_name, []() -> Result<std::string> { return get_device_name(); }),
      bind(commands::load_identity_key, &context::load_identity_key_command),
      bind(commands::save_identity_key, &context::save_identity_key_command),
      bind(commands::set_aside_identity_key, &context::set_aside_identity_key_command),
      bind(commands::seal_recovered_key, &context::seal_recovered_key_command),
      bind(commands::open_recovered_key, &context::open_recovered_key_command),
      bind(commands::seal_upload_key, &context::seal_upload_key_command),
      bind(commands::open_upload_key, &context::open_upload_key_command),
      bind(commands::load_login_credential, &context::load_login_credential_command),
      bind(commands::save_login_credential, &context::save_login_credential_command),
      bind(commands::clear_login_credential, &context::clear_login_credential_command),
      bind(commands::cache_account_messages, &cache::cache_account_messages),
      bind(commands::account_cached_messages, &cache::account_cached_messages),
      bind(commands::delete_account_cached_messages, &cache::delete_account_cached_messages),
      bind(commands::begin_download_file,
           [](AppRef app, std::string user_id, std::string file_id, std::string filename, std::uint64_t size,
              std::optional<bool> save_as, platform::Completion<std::optional<std::string>> done) {
             // The window label is no argument of the command; it is read from the app here and
             // passed on as a value of its own.
             files::begin_download_file(app, app.window_label(), std::move(user_id), std::move(file_id),
                                        std::move(filename), size, save_as, std::move(done));
           }),
      bind(commands::write_download_file,
           [](CommandRequest request, platform::Completion<void> done) {
             // The lambda owns the request, so the payload can be moved on instead of copied;
             // headers is a separate member and stays intact.
             files::write_download_file(std::move(request.payload), request.headers, std::move(done));
           }),
      bind(commands::finish_download_file, &files::finish_download_file),
      bind(commands::abort_download_file, &files::abort_download_file),
      bind(commands::read_downloaded_file, &files::read_downloaded_file),
      bind(commands::store_downloaded_file,
           [](platform::App& app, CommandRequest request, platform::Completion<void> done) {
             files::store_downloaded_file(app, std::move(request.payload), std::move(request.headers), std::move(done));
           }),
      bind(commands::save_downloaded_file, &files::save_downloaded_file),
      bind(commands::open_downloaded_file, &files::open_downloaded_file),
      bind(commands::reveal_downloaded_file, &files::reveal_downloaded_file),
      bind(commands::delete_downloaded_file, &files::delete_downloaded_file),
      bind(commands::cached_file_exists, &files::cached_file_exists),
      bind(commands::attachment_cache_size, &files::attachment_cache_size),
      bind(commands::clear_attachment_cache, &files::clear_attachment_cache),
      bind(commands::dropped_files, &files::dropped_files),
      bind(commands::release_attachment, &files::release_attachment),
      bind(commands::read_attachment_range, &files::read_attachment_range),
      bind(commands::clipboard_text, &files::clipboard_text),
      bind(commands::clipboard_image, &files::clipboard_image),
      bind(commands::clipboard_files, &files::clipboard_files),
      bind(commands::copy_text_to_clipboard, &files::copy_text_to_clipboard),
      bind(commands::copy_file_to_clipboard,
           [](platform::App& app, CommandRequest request, platform::Completion<void> done) {
             files::copy_file_to_clipboard(app, std::move(request.payload), request.headers, std::move(done));
           }),
      bind(commands::open_web_url, &files::open_web_url),
      bind(commands::capture_screenshot, &capture::capture_screenshot),
      bind(commands::set_screenshot_shortcut, &capture::set_screenshot_shortcut),
      // The page says here when the app locks: a lock (or a sign-out) that withdraws the access it
      // had ends the page's hold of the microphone too. A report that changes nothing (the login
      // page saying again that no session is shown, another session's stale revocation) does not.
      bind(commands::set_screenshot_access,
           [](platform::App& app, capture::ScreenshotRouteState& state, std::optional<std::string> token,
              bool unlocked) -> Result<void> {
             // Has to be asked before the state is changed, as the old access can no longer be
             // seen afterwards.
             const bool was_unlocked = static_cast<bool>(capture::screenshot_access_generation(state));
             auto set = capture::set_screenshot_access(state, std::move(token), unlocked);
             // Looks at the state again instead of at `set`, so the decision follows the access
             // that is really left, whatever the call returned.
             if (was_unlocked && !capture::screenshot_access_generation(state)) end_main_window_microphone(app);
             return set;
           }),
      bind(commands::set_screenshot_inbox, &capture::set_screenshot_inbox),
      bind(commands::take_pending_screenshot, &capture::take_pending_screenshot),
      bind(commands::update_status, &updater::update_status),
      bind(commands::update_check, &updater::update_check),
      bind(commands::update_download, &updater::update_download),
      bind(commands::update_download_installer, &updater::update_download_installer),
      bind(commands::update_apply, &updater::update_apply),
      bind(commands::update_open_installer, &updater::update_open_installer_command),
      bind(commands::update_healthy, &updater::update_healthy_command),
  };
}

}  // namespace

CommandTable build_command_table(std::vector<CommandEntry> bound) {
  std::vector<CommandEntry> entries;
  std::apply(
      [&](const auto&... decl) {
        // Called once per declaration by the comma fold below, which runs left to right, so
        // entries end up in the order of commands::all.
        auto add = [&](const auto& one) {
          // Picks the first entry of that name. A second body for the same command stays in the
          // list and stops the build at the leftover check below.
          auto it = std::find_if(bound.begin(), bound.end(), [&](const auto& e) { return e.name == one.name; });
          // table_fault() must not return, since the next line uses `it` without another check.
          if (it == bound.end()) detail::table_fault(std::string(one.name) + " has no body");
          entries.push_back(std::move(*it));
          // Erasing the moved-from entry keeps the list to bodies not yet claimed, which the loop
          // after the tuple walk depends on.
          bound.erase(it);
        };
        (add(decl), ...);
      },
      commands::all);
  // Stops at the first leftover. A missing body has been reported before this point, so with both
  // faults the missing one is named.
  for (const auto& extra : bound) detail::table_fault(extra.name + " is not a declared command");
  return CommandTable(std::move(entries));
}

const CommandTable& program_commands() {
  // Built on the first call, so a mismatch between the two lists ends the process then; C++ guards
  // the initialisation against concurrent first calls. The table lives until the program exits, so
  // callers may keep the reference.
  static const CommandTable table = build_command_table(bound_bodies());
  return table;
}

}  // namespace quorvin::shell
