#pragma once
// The keyring's commands: identity key, recovered device secrets, upload keys and the remembered login.
// Each may wait on the Secret Service (a locked keyring's prompt can stay open for long), so
// each answers through its completion from the blocking-job pool and never holds the main loop.

#include <optional>
#include <string>

#include "context/identity_key_path.hpp"
#include "platform/completion.hpp"

namespace quorvin::context {

void load_identity_key_command(const IdentityKeyPath& key, platform::Completion<std::optional<std::string>> done);
void save_identity_key_command(const IdentityKeyPath& key, std::string secret, std::string public_key,
                               platform::Completion<void> done);
void set_aside_identity_key_command(const IdentityKeyPath& key, platform::Completion<void> done);
void seal_recovered_key_command(const IdentityKeyPath& key, std::string user_id, std::string device_id,
                                std::string secret, platform::Completion<std::string> done);
void open_recovered_key_command(const IdentityKeyPath& key, std::string user_id, std::string device_id,
                                std::string sealed, platform::Completion<std::optional<std::string>> done);
void seal_upload_key_command(const IdentityKeyPath& key, std::string user_id, std::string file_id, std::string secret,
                             platform::Completion<std::string> done);
void open_upload_key_command(const IdentityKeyPath& key, std::string user_id, std::string file_id, std::string sealed,
                             platform::Completion<std::optional<std::string>> done);
void load_login_credential_command(platform::Completion<std::optional<std::string>> done);
void save_login_credential_command(std::string value, platform::Completion<void> done);
void clear_login_credential_command(platform::Completion<void> done);

}  // namespace quorvin::context
