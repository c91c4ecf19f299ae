/*
 * Each command packs its arguments into a closure, runs the matching key or login function on a
 * blocking job, and passes that function's result to the caller's completion. The closures own
 * copies of their arguments, because the job may run after the caller's references are gone. The
 * two seal commands do more than forward: they first test the store against the key file, since
 * sealing can make a master key. The open commands need only a protector. Plaintext that a save or
 * seal command was given is wiped from the closure once the call has used it.
 */
#include "context/key_commands.hpp"

#include <fstream>
#include <iterator>

#include "context/identity_key.hpp"
#include "context/recovered_keys.hpp"
#include "context/remembered_login.hpp"
#include "platform/completion_job.hpp"
#include "platform/secrets.hpp"

namespace quorvin::context {
namespace {

Error no_protector() { return make_error("没有可用的数据保护服务"); }

// Sealing makes a master key when the store answers with none. When this device's key file is
// protected, the store must open it first: a keyring whose item is hidden or locked would
// otherwise get a second key, and the key file would then look sealed under another key.
Result<void> check_store_opens_key_file(const IdentityKeyPath& key) {
  // A file that does not open passes the check, so a first installation with no key file can still
  // make its key on the first seal.
  std::ifstream file(key.path, std::ios::binary);
  if (!file) return success();
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function named bytes instead of reading the file.
  platform::SecretBytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A key file that is not a protected blob was not sealed by the store, so it cannot tell which
  // key the store ought to hold.
  if (!platform::is_protected_blob(bytes)) return success();
  // Opening serves as the probe. It needs the purpose the identity key was sealed under, and the
  // protector's own error goes back unchanged, so the page sees why the store failed.
  auto opened = key.protector->unprotect(identity_key_purpose, bytes);
  if (!opened) return opened.error();
  // Only the fact that the blob opened counts; the plaintext key is not used and is wiped at once.
  platform::wipe(*opened);
  return success();
}

}  // namespace

void load_identity_key_command(const IdentityKeyPath& key, platform::Completion<std::optional<std::string>> done) {
  platform::complete_on_blocking_job(std::move(done), [key] { return load_identity_key(key); });
}

void save_identity_key_command(const IdentityKeyPath& key, std::string secret, std::string public_key,
                               platform::Completion<void> done) {
  // The lambda is mutable because wiping writes to the captured secret. The public key needs no
  // wipe.
  platform::complete_on_blocking_job(std::move(done),
                                     [key, secret = std::move(secret), public_key = std::move(public_key)]() mutable {
                                       // The result is held in a local so that the wipe runs
                                       // between the save and the return, whether the save worked
                                       // or failed.
                                       auto saved = save_identity_key(key, secret, public_key);
                                       platform::wipe(secret);
                                       return saved;
                                     });
}

void set_aside_identity_key_command(const IdentityKeyPath& key, platform::Completion<void> done) {
  platform::complete_on_blocking_job(std::move(done), [key] { return set_aside_identity_key(key); });
}

void seal_recovered_key_command(const IdentityKeyPath& key, std::string user_id, std::string device_id,
                                std::string secret, platform::Completion<std::string> done) {
  // The return type is spelled out because the branches return an Error in some places and a
  // Result in others, which one deduced type could not cover.
  platform::complete_on_blocking_job(
      std::move(done),
      [key, user_id = std::move(user_id), device_id = std::move(device_id),
       secret = std::move(secret)]() mutable -> Result<std::string> {
        if (!key.protector) return no_protector();
        // This has to come before the seal: once sealing has put a new master key in the store,
        // the check could no longer prevent it.
        if (auto checked = check_store_opens_key_file(key); !checked) {
          platform::wipe(secret);
          return checked.error();
        }
        auto sealed = seal_recovered_key(*key.protector, user_id, device_id, secret);
        platform::wipe(secret);
        return sealed;
      });
}

void open_recovered_key_command(const IdentityKeyPath& key, std::string user_id, std::string device_id,
                                std::string sealed, platform::Completion<std::optional<std::string>> done) {
  // Only the protector is captured, as opening does not read the key file. There is no key file
  // check either, because opening does not make a master key.
  platform::complete_on_blocking_job(
      std::move(done),
      [protector = key.protector, user_id = std::move(user_id), device_id = std::move(device_id),
       sealed = std::move(sealed)]() -> Result<std::optional<std::string>> {
        if (!protector) return no_protector();
        return open_recovered_key(*protector, user_id, device_id, sealed);
      });
}

void seal_upload_key_command(const IdentityKeyPath& key, std::string user_id, std::string file_id, std::string secret,
                             platform::Completion<std::string> done) {
  platform::complete_on_blocking_job(
      std::move(done),
      [key, user_id = std::move(user_id), file_id = std::move(file_id),
       secret = std::move(secret)]() mutable -> Result<std::string> {
        if (!key.protector) return no_protector();
        // Upload keys are sealed by the same protector as device secrets, so a first upload could
        // create a second master key just as easily and needs the same check.
        if (auto checked = check_store_opens_key_file(key); !checked) {
          platform::wipe(secret);
          return checked.error();
        }
        auto sealed = seal_upload_key(*key.protector, user_id, file_id, secret);
        platform::wipe(secret);
        return sealed;
      });
}

void open_upload_key_command(const IdentityKeyPath& key, std::string user_id, std::string file_id, std::string sealed,
                             platform::Completion<std::optional<std::string>> done) {
  platform::complete_on_blocking_job(
      std::move(done),
      [protector = key.protector, user_id = std::move(user_id), file_id = std::move(file_id),
       sealed = std::move(sealed)]() -> Result<std::optional<std::string>> {
        if (!protector) return no_protector();
        return open_upload_key(*protector, user_id, file_id, sealed);
      });
}

void load_login_credential_command(platform::Completion<std::optional<std::string>> done) {
  // The system store is looked up inside the job, so any wait in that lookup also stays off the
  // calling thread.
  platform::complete_on_blocking_job(std::move(done), [] { return load_login_credential(*system_credential_store()); });
}

void save_login_credential_command(std::string value, platform::Completion<void> done) {
  platform::complete_on_blocking_job(std::move(done), [value = std::move(value)]() mutable {
    auto saved = save_login_credential(*system_credential_store(), value);
    platform::wipe(value);
    return saved;
  });
}

void clear_login_credential_command(platform::Completion<void> done) {
  platform::complete_on_blocking_job(std::move(done), [] { return clear_login_credential(*system_credential_store()); });
}

}  // namespace quorvin::context
