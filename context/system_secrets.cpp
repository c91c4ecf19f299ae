// The process's credential store and identity-key protector: the desktop session's Secret
// Service, reached lazily on first use.

#include <atomic>
#include <chrono>
#include <thread>

#include "context/app_context.hpp"
#include "context/identity_key.hpp"
#include "context/remembered_login.hpp"
#include "platform/libsecret/secret_service_store.hpp"
#include "platform/libsecret/user_data_protector.hpp"

namespace quorvin::context {
namespace {

/// The entry holding the master key of the user-data protector.
constexpr std::string_view data_key_user = "user-data-key";

std::atomic<long long> test_delay_ms{0};

// Test builds: a keyring that answers every call only after a delay, as one whose unlock
// prompt stays open does.
class DelayedCredentialStore final : public platform::CredentialStore {
 public:
  DelayedCredentialStore(std::shared_ptr<platform::CredentialStore> inner, std::chrono::milliseconds delay)
      : m_inner(std::move(inner)), m_delay(delay) {}
  Result<std::optional<platform::SecretBytes>> get(std::string_view service, std::string_view user) override {
    std::this_thread::sleep_for(m_delay);
    return m_inner->get(service, user);
  }
  Result<void> set(std::string_view service, std::string_view user, std::span<const std::uint8_t> secret) override {
    std::this_thread::sleep_for(m_delay);
    return m_inner->set(service, user, secret);
  }
  Result<bool> remove(std::string_view service, std::string_view user) override {
    std::this_thread::sleep_for(m_delay);
    return m_inner->remove(service, user);
  }

 private:
  std::shared_ptr<platform::CredentialStore> m_inner;
  std::chrono::milliseconds m_delay;
};

}  // namespace

void delay_system_credential_store(std::chrono::milliseconds delay) { test_delay_ms = delay.count(); }

std::shared_ptr<platform::CredentialStore> system_credential_store() {
  // Never destroyed: its worker thread may still be inside a D-Bus call when the process exits.
  static auto* store = [] {
    std::shared_ptr<platform::CredentialStore> service =
        std::make_shared<platform::SecretServiceStore>(std::string(app_identifier));
    if (auto delay = test_delay_ms.load(); delay > 0)
      service = std::make_shared<DelayedCredentialStore>(std::move(service), std::chrono::milliseconds(delay));
    return new std::shared_ptr<platform::CredentialStore>(std::move(service));
  }();
  return *store;
}

std::shared_ptr<platform::UserDataProtector> system_identity_key_protector() {
  static auto* protector =
      new std::shared_ptr<platform::UserDataProtector>(std::make_shared<platform::AesGcmUserDataProtector>(
          system_credential_store(), std::string(app_identifier), std::string(data_key_user)));
  return *protector;
}

}  // namespace quorvin::context

static_assert(quorvin::context::login_credential_service == quorvin::context::app_identifier);
