#pragma once
// Data protection for the current user: AES-256-GCM under a random master key that lives in
// the user's credential store.
//
// Blob layout (all lengths in bytes):
//   magic 4 | version 1 | key id 8 | nonce 12 | ciphertext n | tag 16
// The additional data of the cipher is the 25-byte header followed by the purpose text, so a
// blob cannot be moved to another use or have its header edited.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secrets.hpp"

namespace quorvin::platform {

class AesGcmUserDataProtector final : public UserDataProtector {
 public:
  static constexpr std::uint8_t blob_version = 1;
  static constexpr std::size_t key_id_size = 8;
  static constexpr std::size_t nonce_size = 12;
  static constexpr std::size_t tag_size = 16;
  static constexpr std::size_t header_size = protected_blob_magic.size() + 1 + key_id_size + nonce_size;

  /// The master key is the secret of the entry (service, key_user); it is created on the
  /// first protect and cached for the life of this object.
  AesGcmUserDataProtector(std::shared_ptr<CredentialStore> store, std::string service, std::string key_user);
  ~AesGcmUserDataProtector() override;

  Result<SecretBytes> protect(std::string_view purpose, std::span<const std::uint8_t> plain) override;
  Result<SecretBytes> unprotect(std::string_view purpose, std::span<const std::uint8_t> blob) override;
  Result<bool> holds_other_key(std::span<const std::uint8_t> blob) override;

 private:
  using Key = std::array<std::uint8_t, 32>;
  /// The cached key, else the stored one; with `create`, a new random key when none is stored.
  Result<Key> master_key(bool create, bool reload);

  std::shared_ptr<CredentialStore> m_store;
  std::string m_service;
  std::string m_key_user;
  std::mutex m_mutex;
  std::optional<Key> m_key;
};

}  // namespace quorvin::platform
