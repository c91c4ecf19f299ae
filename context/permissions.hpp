#pragma once
// Which window may call which command. Every command has an "allow-" and a "deny-"
// permission in the program's manifest; the grants resolved from them are fixed at build.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.hpp"

namespace quorvin::context {

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

struct PermissionManifest {
  std::string key;
  std::vector<CommandPermission> permissions;  // ordered by identifier
};

struct CommandGrant {
  std::string window_label;  // matched exactly; the origin is always the app origin
};

/// The command names of the program's own manifest, in identifier order (56).
const std::vector<std::string>& manifest_command_names();

/// The platform operations granted to windows: event subscription and the window operations.
inline constexpr std::string_view event_listen = "event.listen";
inline constexpr std::string_view event_unlisten = "event.unlisten";
inline constexpr std::string_view peer_operations[] = {
    "peer.add_ice_candidate", "peer.close",       "peer.close_channel",     "peer.create",
    "peer.create_answer",     "peer.create_data_channel", "peer.create_offer", "peer.send",
    "peer.send_text",         "peer.set_local_description", "peer.set_remote_description", "peer.supported",
    "peer.take"};

class PermissionAuthority : public platform::CommandGate {
 public:
  PermissionAuthority();
  bool allows(std::string_view command, std::string_view window_label) const override;

  const PermissionManifest& manifest() const { return m_manifest; }
  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& grants() const { return m_grants; }
  /// The labels of the windows that may call `command`.
  std::vector<std::string> granted_windows(std::string_view command) const;

 private:
  PermissionManifest m_manifest;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> m_grants;
};

}  // namespace quorvin::context
