#pragma once
// In-memory stand-ins for the credential store and the data protector, with faults that a
// test can inject. For tests only.

#include <map>
#include <mutex>
#include <utility>

#include "platform/secrets.hpp"

namespace quorvin::platform {

/// The ways a credential-store call can fail.
enum class SecretFault {
  none,
  no_service,        // nothing answers on the session bus
  locked,            // the keyring stays locked
  prompt_dismissed,  // the user dismissed the unlock prompt
  failure,           // any other error of the store
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<SecretBytes>> get(std::string_view service, std::string_view user) override;
  Result<void> set(std::string_view service, std::string_view user, std::span<const std::uint8_t> secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

  /// Every following call fails this way until the fault is set back to none.
  void set_fault(SecretFault fault);
  /// Direct access to the entries, bypassing faults.
  void put(std::string_view service, std::string_view user, SecretBytes secret);
  std::optional<SecretBytes> peek(std::string_view service, std::string_view user) const;
  std::size_t calls() const;

 private:
  std::optional<Error> fault_error();

  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, SecretBytes> m_entries;
  SecretFault m_fault = SecretFault::none;
  std::size_t m_calls = 0;
};

/// A protector without cryptography: the magic, the purpose length and text, the plain bytes
/// XORed with 0x5A, and a one-byte sum over everything before it, so that a damaged blob is
/// noticed. Faults make protect or unprotect fail with a given text.
class FakeProtector final : public UserDataProtector {
 public:
  Result<SecretBytes> protect(std::string_view purpose, std::span<const std::uint8_t> plain) override;
  Result<SecretBytes> unprotect(std::string_view purpose, std::span<const std::uint8_t> blob) override;
  /// True once `lose_key` was called.
  Result<bool> holds_other_key(std::span<const std::uint8_t> blob) override;

  /// From now on the key is replaced: unprotect fails and holds_other_key answers true.
  void lose_key() { m_key_lost = true; }
  void fail_protect(std::optional<std::string> text) { m_protect_error = std::move(text); }
  void fail_unprotect(std::optional<std::string> text) { m_unprotect_error = std::move(text); }

 private:
  std::optional<std::string> m_protect_error;
  std::optional<std::string> m_unprotect_error;
  bool m_key_lost = false;
};

}  // namespace quorvin::platform
