/*
 * Checks sealing and opening with an AES-GCM protector over an in-memory credential store, so no
 * real keyring is involved. Most tests call the sealing functions directly; one goes through the
 * seal command, because the check against the key file lives there. The cases separate three
 * outcomes: a secret, an empty answer for a blob that can never open, and an error for the rest.
 * GoogleTest builds a new fixture for each test, so each starts with an empty store.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unistd.h>

#include <filesystem>
#include <future>

#include "context/identity_key.hpp"
#include "context/key_commands.hpp"
#include "context/recovered_keys.hpp"
#include "platform/paths.hpp"
#include "platform/libsecret/user_data_protector.hpp"
#include "platform/memory_secrets.hpp"

namespace quorvin::context {
namespace {

struct RecoveredKeys : ::testing::Test {
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  // Declared after the store because its initializer uses it; members are initialized in the order
  // of their declaration.
  platform::AesGcmUserDataProtector protector{store, "app.quorvin.desktop", "user-data-key"};
  // 32 bytes: 0x00, 0x01, ... 0x1f.
  const std::string secret = "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3";
};

TEST_F(RecoveredKeys, ASealedSecretOpensOnlyForItsAccountAndDevice) {
  auto sealed = seal_recovered_key(protector, "u-1", "device-a", secret);
  ASSERT_TRUE(sealed) << sealed.message();
  // The sealed text must not carry the secret's own text in readable form.
  EXPECT_EQ(sealed->find(secret), std::string::npos);
  auto opened = open_recovered_key(protector, "u-1", "device-a", *sealed);
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(opened->value_or(""), secret);

  // Moved to another account or device id, or with the ids' boundary shifted: no secret.
  struct Case {
    const char* user;
    const char* device;
  };
  // The last two pairs join to the same "u-1device-a" as the real one. Only the length in front, 4
  // or 2 where the blob was sealed with 3, tells them apart.
  for (const auto& c : {Case{"u-2", "device-a"}, Case{"u-1", "device-b"}, Case{"u-1d", "evice-a"},
                        Case{"u-", "1device-a"}}) {
    auto moved = open_recovered_key(protector, c.user, c.device, *sealed);
    // This expects an error, not an empty answer: the store still holds the right key, so nothing
    // proves the blob lost.
    EXPECT_FALSE(moved) << c.user << "/" << c.device;
  }
}

TEST_F(RecoveredKeys, AnUploadKeyOpensOnlyAsThatAccountsKeyOfThatFile) {
  auto sealed = seal_upload_key(protector, "u-1", "file-a", secret);
  ASSERT_TRUE(sealed) << sealed.message();
  EXPECT_EQ(sealed->find(secret), std::string::npos);
  auto opened = open_upload_key(protector, "u-1", "file-a", *sealed);
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(opened->value_or(""), secret);
  EXPECT_FALSE(open_upload_key(protector, "u-2", "file-a", *sealed));
  EXPECT_FALSE(open_upload_key(protector, "u-1", "file-b", *sealed));
  // Each purpose opens only its own blobs, whatever the ids.
  EXPECT_FALSE(open_recovered_key(protector, "u-1", "file-a", *sealed));
  // The reverse direction with the same ids, so that only the purpose can make the opening fail.
  auto recovered = seal_recovered_key(protector, "u-1", "file-a", secret);
  ASSERT_TRUE(recovered);
  EXPECT_FALSE(open_upload_key(protector, "u-1", "file-a", *recovered));
  EXPECT_EQ(seal_upload_key(protector, "u-1", "", secret).message(), "文件标识无效");
  // "AAEC" is valid base64url but holds 3 bytes, so this reaches the size check and not the
  // decoder's refusal.
  EXPECT_EQ(seal_upload_key(protector, "u-1", "file-a", "AAEC").message(), "上传文件密钥格式无效");
}

TEST_F(RecoveredKeys, AProfileUnderAnotherKeyringOpensNothing) {
  auto sealed = seal_recovered_key(protector, "u-1", "device-a", secret);
  ASSERT_TRUE(sealed);

  // A fresh keyring with no entry: an error (the blob stays, it may open once the item shows).
  auto fresh_store = std::make_shared<platform::MemoryCredentialStore>();
  platform::AesGcmUserDataProtector fresh(fresh_store, "app.quorvin.desktop", "user-data-key");
  auto none = open_recovered_key(fresh, "u-1", "device-a", *sealed);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "钥匙环中没有数据保护密钥");
  EXPECT_FALSE(fresh_store->peek("app.quorvin.desktop", "user-data-key")) << "opening never creates a key";

  // A keyring holding another key: the blob can never open, the page sets it aside.
  fresh_store->put("app.quorvin.desktop", "user-data-key", platform::SecretBytes(32, 7));
  auto other = open_recovered_key(fresh, "u-1", "device-a", *sealed);
  // The call itself must succeed and its optional be empty; the page relies on that difference
  // from an error.
  ASSERT_TRUE(other) << other.message();
  EXPECT_FALSE(other->has_value());

  // A locked keyring keeps the error.
  fresh_store->set_fault(platform::SecretFault::locked);
  EXPECT_FALSE(open_recovered_key(fresh, "u-1", "device-a", *sealed));
}

TEST_F(RecoveredKeys, SealingNeverMakesASecondKeyBesideAKeyFileTheStoreCannotOpen) {
  // A writable array, because mkdtemp puts the real name in place of the X characters.
  char pattern[] = "/tmp/recovered-keys-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  // Uses the fixture's store, so the save below and the first seal work with the same master key.
  auto protector_ptr = std::make_shared<platform::AesGcmUserDataProtector>(store, "app.quorvin.desktop", "user-data-key");
  IdentityKeyPath key{dir / "identity-key", protector_ptr};
  const std::string half = "A" + secret.substr(1);
  // The save has to come first: it puts the master key in the store and writes the key file that
  // the seal command will probe.
  ASSERT_TRUE(save_identity_key(key, half, half));

  auto seal = [&](const IdentityKeyPath& with) {
    std::promise<Result<std::string>> answer;
    seal_recovered_key_command(with, "u-1", "d", secret,
                               platform::Completion<std::string>([&](Result<std::string> r) { answer.set_value(std::move(r)); }));
    // Waiting here turns the asynchronous command into a plain call, and keeps the promise alive
    // for the completion, which holds it by reference.
    return answer.get_future().get();
  };
  ASSERT_TRUE(seal(key)) << "the store opens the key file";

  // The same profile where the store's item does not show (hidden, another collection).
  auto hidden_store = std::make_shared<platform::MemoryCredentialStore>();
  // Same key file, but an empty store: the file is protected and this store cannot open it.
  IdentityKeyPath hidden{key.path, std::make_shared<platform::AesGcmUserDataProtector>(hidden_store, "app.quorvin.desktop",
                                                                                       "user-data-key")};
  auto refused = seal(hidden);
  ASSERT_FALSE(refused);
  // The text comes from the attempt to open the key file, which shows that the command stopped
  // before sealing.
  EXPECT_EQ(refused.message(), "钥匙环中没有数据保护密钥");
  EXPECT_FALSE(hidden_store->peek("app.quorvin.desktop", "user-data-key")) << "no second key was made";

  // A fresh installation (no key file yet) makes its key on the first seal.
  std::filesystem::remove(key.path);
  // With the file gone the check has nothing to open and passes, so the same store that was
  // refused above may now make its key.
  ASSERT_TRUE(seal(hidden));
  EXPECT_TRUE(hidden_store->peek("app.quorvin.desktop", "user-data-key"));
  std::filesystem::remove_all(dir);
}

TEST_F(RecoveredKeys, BadInputIsRefusedWithItsText) {
  struct Case {
    const char* user;
    const char* device;
    std::string secret;
    const char* text;
  };
  // The first three fail for different reasons. The 42-character text ends in "h", value 33, whose
  // low four bits are unused but not zero; the added "A" gives 33 bytes; "=" is not in the
  // alphabet.
  const Case cases[] = {
      {"u-1", "d", secret.substr(0, 42), "恢复的设备密钥格式无效"},
      {"u-1", "d", secret + "A", "恢复的设备密钥格式无效"},
      {"u-1", "d", secret.substr(0, 42) + "=", "恢复的设备密钥格式无效"},
      {"u-1", "d", secret.substr(0, 42) + "9", "恢复的设备密钥格式无效"},  // unused bits set
      {"", "d", secret, "账号无效"},
      {"u-1", "", secret, "设备标识无效"},
  };
  for (const auto& c : cases) {
    auto sealed = seal_recovered_key(protector, c.user, c.device, c.secret);
    ASSERT_FALSE(sealed) << c.secret;
    EXPECT_EQ(sealed.message(), c.text) << c.secret;
  }
  EXPECT_EQ(open_recovered_key(protector, "u-1", "d", "not base64!").message(), "恢复的设备密钥已损坏");
  // 5000 characters exceed the 4096 limit, so the text is refused without being decoded.
  EXPECT_EQ(open_recovered_key(protector, "u-1", "d", std::string(5000, 'A')).message(), "恢复的设备密钥已损坏");
  // Counts over the whole test, so a single call to the store in the cases above would fail it.
  EXPECT_EQ(store->calls(), 0u) << "bad input never reaches the keyring";
}

}  // namespace
}  // namespace quorvin::context
