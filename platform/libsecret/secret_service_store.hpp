#pragma once
// The credential store of the desktop session: the Secret Service over D-Bus (libsecret).
//
// Every call runs on one worker thread of the store and the caller waits at most `timeout`:
// a keyring that is locked behind an unanswered prompt, or a service that does not answer,
// costs the caller that long and then answers an error text instead of hanging. On time-out
// the pending call is cancelled, which also dismisses its prompt.

#include <chrono>
#include <memory>
#include <string>

#include "platform/secrets.hpp"

namespace quorvin::platform {

class SecretServiceStore final : public CredentialStore {
 public:
  static constexpr std::chrono::milliseconds default_timeout{25'000};

  /// `schema_name` names the items' schema (the application identifier); entries carry the
  /// attributes "service" and "user".
  explicit SecretServiceStore(std::string schema_name, std::chrono::milliseconds timeout = default_timeout);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  Result<std::optional<SecretBytes>> get(std::string_view service, std::string_view user) override;
  Result<void> set(std::string_view service, std::string_view user, std::span<const std::uint8_t> secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

 private:
  class Worker;
  std::string m_schema_name;
  std::chrono::milliseconds m_timeout;
  std::unique_ptr<Worker> m_worker;
};

}  // namespace quorvin::platform
