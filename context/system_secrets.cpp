// The process's credential store and identity-key protector: the desktop session's Secret
// Service, reached lazily on first use.

#include "context/app_context.hpp"
#include "context/identity_key.hpp"
#include "context/remembered_login.hpp"
#include "platform/libsecret/secret_service_store.hpp"
#include "platform/libsecret/user_data_protector.hpp"

namespace quorvin::context {
namespace {

/// The entry holding the master key of the user-data protector.
constexpr std::string_view data_key_user = "user-data-key";

}  // namespace

std::shared_ptr<platform::CredentialStore> system_credential_store() {
  // Never destroyed: its worker thread may still be inside a D-Bus call when the process exits.
  static auto* store = new std::shared_ptr<platform::CredentialStore>(
      std::make_shared<platform::SecretServiceStore>(std::string(app_identifier)));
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
