#pragma once
// The remembered login: one entry of the user's credential store holding the text the
// interface gives it (its session-resume record), unread by the shell.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secrets.hpp"

namespace quorvin::context {

inline constexpr std::string_view login_credential_service = "app.quorvin.desktop";
inline constexpr std::string_view login_credential_user = "remembered-login";

/// The stored text; nullopt when there is no entry.
Result<std::optional<std::string>> load_login_credential(platform::CredentialStore& store);
/// Creates the entry or replaces its text.
Result<void> save_login_credential(platform::CredentialStore& store, std::string_view value);
/// Deletes the entry; no entry is success too.
Result<void> clear_login_credential(platform::CredentialStore& store);

/// The credential store of the desktop session (the Secret Service), shared by the process.
std::shared_ptr<platform::CredentialStore> system_credential_store();
/// Test builds, before the first use: every call of that store answers only after `delay`.
void delay_system_credential_store(std::chrono::milliseconds delay);

}  // namespace quorvin::context
