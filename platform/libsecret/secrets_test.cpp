// The user-data protector over an in-memory credential store.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/libsecret/user_data_protector.hpp"
#include "platform/memory_secrets.hpp"

namespace quorvin::platform {
namespace {

constexpr std::string_view service = "app.quorvin.desktop";
constexpr std::string_view key_user = "user-data-key";

SecretBytes bytes_of(std::string_view text) { return SecretBytes(text.begin(), text.end()); }
std::string text_of(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets an empty store and a protector that has not cached a key yet.
struct Fixture : ::testing::Test {
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  AesGcmUserDataProtector protector{store, std::string(service), std::string(key_user)};
};

using Protector = Fixture;

TEST_F(Protector, RoundTripCreatesOneKeyAndCachesIt) {
  const auto plain = bytes_of("secret line\npublic line\n");
  // Constructing the protector must not create a key; only the first protect does.
  EXPECT_FALSE(store->peek(service, key_user));
  auto first = protector.protect("identity-key", plain);
  ASSERT_TRUE(first) << first.message();
  auto key = store->peek(service, key_user);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  // The count is taken after the first protect, which reads, writes and reads back the key. An
  // equal count later proves that the second protect did not go to the store at all.
  const auto calls_after_first = store->calls();

  auto second = protector.protect("identity-key", plain);
  ASSERT_TRUE(second);
  EXPECT_EQ(store->calls(), calls_after_first) << "the key is cached for the process";
  EXPECT_EQ(store->peek(service, key_user), key) << "one key, not one per blob";
  EXPECT_NE(*first, *second) << "a fresh nonce per blob";

  for (const auto* blob : {&*first, &*second}) {
    EXPECT_TRUE(is_protected_blob(*blob));
    // The plain text has 24 bytes, so each blob has 25 + 24 + 16 = 65.
    EXPECT_EQ(blob->size(), AesGcmUserDataProtector::header_size + plain.size() + AesGcmUserDataProtector::tag_size);
    auto opened = protector.unprotect("identity-key", *blob);
    ASSERT_TRUE(opened) << opened.message();
    EXPECT_EQ(*opened, plain);
  }

  // Another process (a new protector) finds the same key in the store.
  AesGcmUserDataProtector later{store, std::string(service), std::string(key_user)};
  auto opened = later.unprotect("identity-key", *first);
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(*opened, plain);
  // Empty input is valid and gives a blob of header and tag alone, 41 bytes long.
  auto empty = later.protect("identity-key", {});
  ASSERT_TRUE(empty);
  auto empty_back = later.unprotect("identity-key", *empty);
  ASSERT_TRUE(empty_back);
  EXPECT_TRUE(empty_back->empty());
}

TEST_F(Protector, EveryDamagedByteAndAnotherPurposeAreErrors) {
  auto blob = protector.protect("identity-key", bytes_of("0123456789"));
  ASSERT_TRUE(blob);
  // The blob has 25 + 10 + 16 = 51 bytes, and the loop reaches each check in turn: magic at 0 to
  // 3, version at 4, key id at 5 to 12, nonce at 13 to 24, then the ciphertext and the tag.
  for (std::size_t at = 0; at < blob->size(); ++at) {
    auto damaged = *blob;
    damaged[at] ^= 0x01;
    auto opened = protector.unprotect("identity-key", damaged);
    EXPECT_FALSE(opened) << "flipped byte " << at;
  }
  // The blob itself is intact here; only the purpose in the additional data differs, which makes
  // the tag check fail.
  EXPECT_FALSE(protector.unprotect("other-purpose", *blob));
  auto cut = *blob;
  // 40 bytes, one less than the smallest valid blob, so the length check must refuse it before any
  // size is subtracted.
  cut.resize(AesGcmUserDataProtector::header_size + AesGcmUserDataProtector::tag_size - 1);
  EXPECT_FALSE(protector.unprotect("identity-key", cut));
  cut.pop_back();
  // Three bytes are fewer than the magic itself.
  EXPECT_FALSE(protector.unprotect("identity-key", std::span(cut).first(3)));
}

TEST_F(Protector, StoreFaultsReachTheCallerAndNothingIsProtectedInClear) {
  for (auto fault :
       {SecretFault::no_service, SecretFault::locked, SecretFault::prompt_dismissed, SecretFault::failure}) {
    // A second store with the same fault supplies the expected text, so the test checks that the
    // message is passed on unchanged without repeating its wording.
    MemoryCredentialStore reference;
    reference.set_fault(fault);
    const auto expected = reference.get(service, key_user).message();

    auto faulty = std::make_shared<MemoryCredentialStore>();
    faulty->set_fault(fault);
    // A new protector has no cached key and must therefore ask the faulty store.
    AesGcmUserDataProtector cold{faulty, std::string(service), std::string(key_user)};
    auto blob = cold.protect("identity-key", bytes_of("plain"));
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.message(), expected);
    EXPECT_FALSE(faulty->peek(service, key_user));
  }
}

TEST_F(Protector, MissingReplacedOrDamagedKeyIsAnErrorNotANewKey) {
  auto blob = protector.protect("identity-key", bytes_of("plain"));
  ASSERT_TRUE(blob);

  // The keyring lost the key: a new process must not invent one for unprotect.
  auto emptied = std::make_shared<MemoryCredentialStore>();
  AesGcmUserDataProtector fresh{emptied, std::string(service), std::string(key_user)};
  auto missing = fresh.unprotect("identity-key", *blob);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "钥匙环中没有数据保护密钥");
  // Looking for the key in order to decrypt must leave the store as empty as it was.
  EXPECT_FALSE(emptied->peek(service, key_user));

  // Another key in the store: told apart by the key id.
  emptied->put(service, key_user, SecretBytes(32, 7));
  auto other = fresh.unprotect("identity-key", *blob);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.message(), "受保护数据是用另一把数据保护密钥加密的，无法解密");

  // A stored key of the wrong size is neither used nor overwritten.
  auto damaged = std::make_shared<MemoryCredentialStore>();
  // One byte short of the 32 that a key needs. An existing entry, even a damaged one, must keep
  // protect from creating a new key over it.
  damaged->put(service, key_user, SecretBytes(31, 1));
  AesGcmUserDataProtector broken{damaged, std::string(service), std::string(key_user)};
  auto refused = broken.protect("identity-key", bytes_of("plain"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "钥匙环中的数据保护密钥已损坏");
  EXPECT_EQ(damaged->peek(service, key_user)->size(), 31u);

  // A store fault while unprotecting answers the store's text.
  store->set_fault(SecretFault::locked);
  // The fixture's own protector has the key cached and would not notice the fault, hence a new
  // one.
  AesGcmUserDataProtector locked{store, std::string(service), std::string(key_user)};
  auto locked_result = locked.unprotect("identity-key", *blob);
  ASSERT_FALSE(locked_result);
  // Only the start of the message is compared; rfind with position 0 matches nowhere else.
  EXPECT_EQ(locked_result.message().rfind("Couldn't access platform secure storage: ", 0), 0u);
}

TEST(ProtectedBlobMagic, IsNeverText) {
  // The byte 0xFF never occurs in valid UTF-8, so a text file cannot start with this magic.
  EXPECT_TRUE(is_protected_blob(SecretBytes{0xFF, 'Q', 'V', 'P', 1}));
  EXPECT_FALSE(is_protected_blob(bytes_of("QVP")));
  EXPECT_FALSE(is_protected_blob(bytes_of("abcdefgh")));
  // A correct but incomplete magic does not count.
  EXPECT_FALSE(is_protected_blob(SecretBytes{0xFF, 'Q', 'V'}));
}

TEST(FakeProtectorTest, RoundTripDamageAndFaults) {
  FakeProtector fake;
  auto blob = fake.protect("identity-key", bytes_of("text"));
  ASSERT_TRUE(blob);
  EXPECT_TRUE(is_protected_blob(*blob));
  EXPECT_EQ(text_of(*fake.unprotect("identity-key", *blob)), "text");
  auto damaged = *blob;
  // Changes one bit near the end of the blob; the fake has to notice damage as the real protector
  // does.
  damaged[damaged.size() - 2] ^= 0x40;
  EXPECT_FALSE(fake.unprotect("identity-key", damaged));
  EXPECT_FALSE(fake.unprotect("other", *blob));
  // The given text must come back as the error message, so that callers can be tested against a
  // failing protector.
  fake.fail_protect("boom");
  EXPECT_EQ(fake.protect("identity-key", {}).message(), "boom");
}

}  // namespace
}  // namespace quorvin::platform
