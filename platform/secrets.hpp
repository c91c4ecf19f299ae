#pragma once
// Per-user secrets: the system credential store and data protection for the current user.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace quorvin::platform {

using SecretBytes = std::vector<std::uint8_t>;

/// Error texts of the credential store. A store that cannot be reached, is locked, or whose
/// unlock prompt was dismissed or timed out is "no access"; anything else the store reports
/// is a "failure".
Error secure_storage_no_access(std::string_view reason);
Error secure_storage_failure(std::string_view reason);

/// One entry per (service, user) pair, holding an opaque secret.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  /// The stored secret, or nullopt when there is no entry. Errors are store failures only.
  virtual Result<std::optional<SecretBytes>> get(std::string_view service, std::string_view user) = 0;
  /// Creates the entry or replaces its secret.
  virtual Result<void> set(std::string_view service, std::string_view user, std::span<const std::uint8_t> secret) = 0;
  /// True when an entry was deleted, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;
};

/// Every protected blob starts with these bytes. 0xFF never occurs in UTF-8, so a blob can
/// never be mistaken for text, nor text for a blob.
inline constexpr std::array<std::uint8_t, 4> protected_blob_magic = {0xFF, 'Q', 'V', 'P'};

/// True when the bytes begin with the protected-blob magic.
bool is_protected_blob(std::span<const std::uint8_t> bytes);

/// Encrypts data so that only the current user can read it back. `purpose` binds a blob to
/// its use: a blob protected for one purpose does not unprotect for another.
class UserDataProtector {
 public:
  virtual ~UserDataProtector() = default;

  virtual Result<SecretBytes> protect(std::string_view purpose, std::span<const std::uint8_t> plain) = 0;
  /// The plain bytes of a blob made by `protect`; a damaged, foreign or undecryptable blob
  /// is an error, never an empty result.
  virtual Result<SecretBytes> unprotect(std::string_view purpose, std::span<const std::uint8_t> blob) = 0;
  /// True only on positive evidence that `blob` can never open again: the store answered with
  /// a key of another id (a reset keyring, a home folder copied from another machine). No
  /// entry is not evidence (a hidden or moved item, a collection without its alias): false,
  /// as for the same key; an error when the store cannot be asked (unreachable, locked).
  virtual Result<bool> holds_other_key(std::span<const std::uint8_t> blob) = 0;
};

/// Overwrites a buffer with zeros in a way the compiler does not drop.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

}  // namespace quorvin::platform
