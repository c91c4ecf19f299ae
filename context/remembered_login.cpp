/*
 * Moves one text in and out of a single fixed entry of the credential store; the encoding is
 * checked when loading, not when saving.
 */
#include "context/remembered_login.hpp"

#include "context/utf8_text.hpp"

namespace quorvin::context {

Result<std::optional<std::string>> load_login_credential(platform::CredentialStore& store) {
  auto stored = store.get(login_credential_service, login_credential_user);
  if (!stored) return stored.error();
  if (!stored->has_value()) return std::optional<std::string>();
  std::string text((*stored)->begin(), (*stored)->end());
  // Comes before the check so that the store's buffer is cleared on both outcomes. A text that
  // fails the check is wiped as well, and the error carries none of it.
  platform::wipe(**stored);
  if (utf8_error(text)) {
    platform::wipe(text);
    return make_error("Data is not UTF-8 encoded");
  }
  return std::optional<std::string>(std::move(text));
}

Result<void> save_login_credential(platform::CredentialStore& store, std::string_view value) {
  return store.set(login_credential_service, login_credential_user,
                   std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

Result<void> clear_login_credential(platform::CredentialStore& store) {
  auto removed = store.remove(login_credential_service, login_credential_user);
  if (!removed) return removed.error();
  return success();
}

}  // namespace quorvin::context
