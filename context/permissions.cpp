/*
 * Decides which window may call which command by looking it up in a table built once in the
 * constructor. The list of command names feeds both the manifest, with an allow and a deny
 * permission per name, and the grants, with one window per granted name. Event, window and peer
 * operations go into the grants alone. Questions are answered from the grants, not from the
 * manifest, so a name with no entry there is refused.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <set>

namespace quorvin::context {
namespace {

// Works on its own copy, so "seal_upload_key" becomes "seal-upload-key" in the identifier while
// the command itself keeps its underscores.
std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

}  // namespace

// A name added here gets its two permissions and a grant to the main window, unless the
// constructor also lists it as pop-up only or for nobody. The vector is built on the first call
// and lives until the program ends, so the reference stays valid.
const std::vector<std::string>& manifest_command_names() {
  static const std::vector<std::string> names = {
      "abort_download_file",
      "account_cached_messages",
      "attachment_cache_size",
      "begin_download_file",
      "cache_account_messages",
      "cache_messages",
      "cached_file_exists",
      "cached_messages",
      "capture_screenshot",
      "clear_attachment_cache",
      "clear_login_credential",
      "clear_notification_session",
      "clipboard_files",
      "clipboard_image",
      "clipboard_text",
      "copy_file_to_clipboard",
      "copy_text_to_clipboard",
      "delete_account_cached_messages",
      "delete_cached_messages",
      "delete_downloaded_file",
      "dismiss_conversation_notifications",
      "dismiss_message_notification",
      "dropped_files",
      "finish_download_file",
      "get_device_name",
      "load_identity_key",
      "load_login_credential",
      "message_notifications",
      "open_downloaded_file",
      "open_message_notification",
      "open_recovered_key",
      "open_upload_key",
      "open_web_url",
      "read_attachment_range",
      "read_downloaded_file",
      "release_attachment",
      "reveal_downloaded_file",
      "save_downloaded_file",
      "save_identity_key",
      "save_login_credential",
      "seal_recovered_key",
      "seal_upload_key",
      "set_aside_identity_key",
      "set_notification_hovered",
      "set_notification_privacy",
      "set_notification_session",
      "set_screenshot_access",
      "set_screenshot_inbox",
      "set_screenshot_shortcut",
      "show_message_notification",
      "store_downloaded_file",
      "sync_notification_unread",
      "take_pending_screenshot",
      "update_apply",
      "update_check",
      "update_download",
      "update_download_installer",
      "update_healthy",
      "update_open_installer",
      "update_status",
      "write_download_file",
  };
  return names;
}

PermissionAuthority::PermissionAuthority() {
  m_manifest.key = "quorvin";
  for (const auto& name : manifest_command_names()) {
    m_manifest.permissions.push_back({"allow-" + dashed(name), {name}, {}});
    m_manifest.permissions.push_back({"deny-" + dashed(name), {}, {name}});
  }
  // The loop adds permissions in allow/deny pairs, while the manifest is ordered by identifier.
  // After the sort the "allow-" entries come first and the "deny-" entries follow.
  std::sort(m_manifest.permissions.begin(), m_manifest.permissions.end(),
            [](const auto& a, const auto& b) { return a.identifier < b.identifier; });

  // The notification pop-up's own commands; the three retired cache names go to nobody.
  const std::set<std::string, std::less<>> popup_only = {"dismiss_message_notification", "message_notifications",
                                                         "open_message_notification", "set_notification_hovered"};
  // These names keep their permissions in the manifest but get no entry in the grants, which is
  // what makes them refused for both windows.
  const std::set<std::string, std::less<>> nobody = {"cache_messages", "cached_messages", "delete_cached_messages"};
  for (const auto& name : manifest_command_names()) {
    if (nobody.contains(name)) continue;
    // One or the other, not both: the main window cannot call the pop-up's commands, and
    // show_message_notification, which is not in the pop-up set, belongs to the main window.
    m_grants[name].push_back({popup_only.contains(name) ? "message-notifications" : "main"});
  }
  // Both windows may subscribe to events; these are the only operations granted to two labels.
  for (auto operation : {event_listen, event_unlisten}) {
    m_grants[std::string(operation)] = {{"main"}, {"message-notifications"}};
  }
  for (auto operation :
       {"window.close", "window.is_focused", "window.minimize", "window.start_dragging", "window.toggle_maximize"}) {
    m_grants[operation] = {{"main"}};
  }
  // The page's peer connections for direct transfers (platform/peer_bridge.hpp): the main window only.
  for (auto operation : peer_operations) m_grants[std::string(operation)] = {{"main"}};
}

bool PermissionAuthority::allows(std::string_view command, std::string_view window_label) const {
  // The map's transparent comparison lets a string_view be looked up without building a string. An
  // unknown command ends here as a refusal, not as an error.
  auto it = m_grants.find(command);
  if (it == m_grants.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const CommandGrant& grant) { return grant.window_label == window_label; });
}

// Follows the order in which the grants were added: "event.listen" gives "main", then
// "message-notifications". A command that nobody may call gives an empty list.
std::vector<std::string> PermissionAuthority::granted_windows(std::string_view command) const {
  std::vector<std::string> labels;
  if (auto it = m_grants.find(command); it != m_grants.end())
    for (const auto& grant : it->second) labels.push_back(grant.window_label);
  return labels;
}

}  // namespace quorvin::context
