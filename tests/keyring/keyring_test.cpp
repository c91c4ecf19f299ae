// Against a real Secret Service on a private session bus (see run-keyring-tests.sh, which
// sets QUORVIN_KEYRING to the state of the keyring it started: "unlocked", "locked" or
// "absent").

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "context/identity_key.hpp"
#include "context/remembered_login.hpp"
#include "platform/libsecret/secret_service_store.hpp"
#include "platform/libsecret/user_data_protector.hpp"
#include "tests/keyring/keyring_state.hpp"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What another client of the keyring sees under our attributes.
std::optional<std::string> secret_tool_lookup(const std::string& user) {
  std::string command =
      "secret-tool lookup xdg:schema app.quorvin.desktop service app.quorvin.desktop user " + user + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (auto got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

platform::SecretBytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Keyring, RememberedLoginStoredReadReplacedDeleted) {
  REQUIRE_KEYRING("unlocked");
  auto store = context::system_credential_store();

  ASSERT_TRUE(context::clear_login_credential(*store));
  auto missing = context::load_login_credential(*store);
  ASSERT_TRUE(missing) << missing.message();
  EXPECT_FALSE(missing->has_value());

  const std::string first = R"({"refreshToken":"r-1","sessionId":"s-1","rememberedUntil":"2031-05-01T08:00:00Z"})";
  auto saved = context::save_login_credential(*store, first);
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ(context::load_login_credential(*store)->value_or(""), first);
  EXPECT_EQ(secret_tool_lookup("remembered-login").value_or("(none)"), first);

  const std::string second = R"({"refreshToken":"r-2","sessionId":"s-1","rememberedUntil":"2031-06-01T08:00:00Z"})";
  ASSERT_TRUE(context::save_login_credential(*store, second));
  EXPECT_EQ(context::load_login_credential(*store)->value_or(""), second);

  // A second store object (as in the next start of the program) reads the same entry.
  platform::SecretServiceStore later("app.quorvin.desktop");
  EXPECT_EQ(context::load_login_credential(later)->value_or(""), second);

  auto cleared = context::clear_login_credential(*store);
  ASSERT_TRUE(cleared) << cleared.message();
  EXPECT_FALSE(context::load_login_credential(*store)->has_value());
  EXPECT_FALSE(secret_tool_lookup("remembered-login"));
  EXPECT_TRUE(context::clear_login_credential(*store)) << "clearing again is no error";
}

TEST(Keyring, BinarySecretsRoundTripAndNonTextLoginIsAnError) {
  REQUIRE_KEYRING("unlocked");
  platform::SecretServiceStore store("app.quorvin.desktop");
  const platform::SecretBytes binary = {0x00, 0xFF, 0xC3, 0x28, 0x0A, 0x7F};
  ASSERT_TRUE(store.set("app.quorvin.desktop", "remembered-login", binary));
  EXPECT_EQ(store.get("app.quorvin.desktop", "remembered-login")->value_or(platform::SecretBytes{}), binary);
  auto loaded = context::load_login_credential(store);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), "Data is not UTF-8 encoded");
  auto removed = store.remove("app.quorvin.desktop", "remembered-login");
  ASSERT_TRUE(removed) << removed.message();
  EXPECT_TRUE(*removed);
  auto again = store.remove("app.quorvin.desktop", "remembered-login");
  ASSERT_TRUE(again) << again.message();
  EXPECT_FALSE(*again) << "nothing left to delete";
}

TEST(Keyring, ProtectUnprotectRoundTripWithTheKeyInTheKeyring) {
  REQUIRE_KEYRING("unlocked");
  auto protector = context::system_identity_key_protector();
  const auto plain = bytes_of("secret\npublic\n");
  auto blob = protector->protect("identity-key", plain);
  ASSERT_TRUE(blob) << blob.message();
  EXPECT_TRUE(platform::is_protected_blob(*blob));
  auto opened = protector->unprotect("identity-key", *blob);
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(*opened, plain);

  // The master key is a keyring item of the application's schema...
  EXPECT_TRUE(secret_tool_lookup("user-data-key"));
  // ...and a new process (fresh store and protector) decrypts with it.
  auto store = std::make_shared<platform::SecretServiceStore>("app.quorvin.desktop");
  platform::AesGcmUserDataProtector later(store, "app.quorvin.desktop", "user-data-key");
  auto reopened = later.unprotect("identity-key", *blob);
  ASSERT_TRUE(reopened) << reopened.message();
  EXPECT_EQ(*reopened, plain);
  EXPECT_FALSE(later.unprotect("other-purpose", *blob));

  // The whole key file path on top of it.
  char pattern[] = "/tmp/keyring-identity.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  context::IdentityKeyPath key{fs::path(pattern) / "identity-key", protector};
  const std::string half(43, 'k');
  auto saved = context::save_identity_key(key, half, half);
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ(context::load_identity_key(key)->value_or(""), half + "\n" + half + "\n");
  fs::remove_all(pattern);
}

// The texts each operation answers when the store cannot be reached.
struct NoAccessTexts {
  std::string get, set, remove, protect;
  static NoAccessTexts all(const std::string& text) { return {text, text, text, text}; }
};

// Every operation answers its error text (the ctest time-out catches a hang); protect has no
// plain fallback.
void expect_no_access_everywhere(platform::SecretServiceStore& store, const NoAccessTexts& expected) {
  auto got = store.get("app.quorvin.desktop", "remembered-login");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.message(), expected.get);
  auto set = store.set("app.quorvin.desktop", "remembered-login", bytes_of("x"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.message(), expected.set);
  auto removed = store.remove("app.quorvin.desktop", "remembered-login");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.message(), expected.remove);

  auto shared = std::shared_ptr<platform::SecretServiceStore>(&store, [](auto*) {});
  platform::AesGcmUserDataProtector protector(shared, "app.quorvin.desktop", "user-data-key");
  auto blob = protector.protect("identity-key", bytes_of("plain"));
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.message(), expected.protect);
}

constexpr const char* no_service_text =
    "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any .service "
    "files";
constexpr const char* locked_text =
    "Couldn't access platform secure storage: the keyring is locked and was not unlocked";
constexpr const char* silent_text =
    "Couldn't access platform secure storage: the Secret Service did not answer within 500 ms (locked keyring or "
    "unanswered prompt)";

TEST(NoSecretService, AnswersErrors) {
  REQUIRE_KEYRING("absent");
  platform::SecretServiceStore store("app.quorvin.desktop");
  expect_no_access_everywhere(store, NoAccessTexts::all(no_service_text));
  auto loaded = context::load_login_credential(store);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), no_service_text);
}

TEST(LockedKeyring, AnswersErrorsNeverNull) {
  REQUIRE_KEYRING("locked");
  // The unlock prompt cannot be answered here; a locked entry is an error, not "no entry".
  platform::SecretServiceStore store("app.quorvin.desktop", 3s);
  auto expected = NoAccessTexts::all(locked_text);
  expected.set = "Couldn't access platform secure storage: Cannot create an item in a locked collection";
  expect_no_access_everywhere(store, expected);
  auto loaded = context::load_login_credential(store);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), locked_text);
}

TEST(LockedKeyring, TheDeviceKeyIsRefusedAndNothingIsWritten) {
  REQUIRE_KEYRING("locked");
  // A first sign-in on a locked keyring: the key pair cannot be sealed, so it is not saved at all
  // (the page tells the user the keyring cannot be read); no file, plain or temporary, is left.
  auto store = std::make_shared<platform::SecretServiceStore>("app.quorvin.desktop", 3s);
  auto protector = std::make_shared<platform::AesGcmUserDataProtector>(store, "app.quorvin.desktop", "user-data-key");
  char pattern[] = "/tmp/keyring-locked-identity.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  context::IdentityKeyPath key{fs::path(pattern) / "identity-key", protector};
  const std::string half(43, 'k');
  auto saved = context::save_identity_key(key, half, half);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.message(), locked_text);
  EXPECT_TRUE(fs::is_empty(pattern));
  auto loaded = context::load_identity_key(key);
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_FALSE(loaded->has_value());
  fs::remove_all(pattern);
}

TEST(SilentSecretService, EveryCallEndsWithTheTimeOut) {
  REQUIRE_KEYRING("silent");
  platform::SecretServiceStore store("app.quorvin.desktop", 500ms);
  const auto started = std::chrono::steady_clock::now();
  auto loaded = context::load_login_credential(store);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), silent_text);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms) << "answered before the time-out";
  // The cancelled call frees the store's worker: the next calls time out on their own, too.
  expect_no_access_everywhere(store, NoAccessTexts::all(silent_text));
}

}  // namespace
}  // namespace quorvin
