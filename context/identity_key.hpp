#pragma once
// The device's identity key pair in one file: two unpadded base64url texts, each followed by
// a line feed, protected for the current user.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/identity_key_path.hpp"
#include "platform/result.hpp"

namespace quorvin::context {

inline constexpr std::string_view identity_key_purpose = "identity-key";
/// A 32-byte key in base64url without padding.
inline constexpr std::size_t identity_key_text_length = 43;

/// Seam for tests: runs after the temporary file is written and synced and before it is
/// renamed over the key file; an error aborts the save there.
struct KeyFileWriteHooks {
  std::function<Result<void>(const std::filesystem::path& temporary)> before_rename;
};

/// The stored text exactly as saved; nullopt when there is no file or it holds only white
/// space. A damaged protected file, unreadable file or non-UTF-8 content is an error.
Result<std::optional<std::string>> load_identity_key(const IdentityKeyPath& key);

/// Replaces the key file in one step. Both texts must be 43 base64url characters.
Result<void> save_identity_key(const IdentityKeyPath& key, std::string_view secret, std::string_view public_key,
                               const KeyFileWriteHooks& hooks = {});

/// At the user's word, sets aside a key file that does not open (renamed to
/// "identity-key.unreadable-<UTC time>", 0600, never removed), so that the page makes and
/// registers a new pair. Nothing changes while the file still opens, or while the store cannot
/// be asked (locked, unreachable: the key may open once it is unlocked); no file is success.
Result<void> set_aside_identity_key(const IdentityKeyPath& key);

/// The protector of the desktop session (the Secret Service), shared by the process.
std::shared_ptr<platform::UserDataProtector> system_identity_key_protector();

}  // namespace quorvin::context
