// Setting a key file aside at the user's word, once the keyring that sealed it is gone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "context/identity_key.hpp"
#include "platform/libsecret/user_data_protector.hpp"
#include "platform/memory_secrets.hpp"
#include "platform/paths.hpp"

namespace quorvin::context {
namespace {

namespace fs = std::filesystem;

const std::string old_secret = "wJ3q8Zb1Yk0pL7sT2uVx9aQ4nR6cD5eF0gH1iJ2kLmN";
const std::string old_public = "Pq_-7Hn2Ls5Kd9Fg3Jt6Wy1Zb4Xc8Vm0Nr2Qe5Ta7Ui";
const std::string new_half(43, 'N');

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::shared_ptr<platform::AesGcmUserDataProtector> protector_over(std::shared_ptr<platform::MemoryCredentialStore> store) {
  return std::make_shared<platform::AesGcmUserDataProtector>(std::move(store), "app.quorvin.desktop", "user-data-key");
}

struct SetAside : ::testing::Test {
  fs::path dir;
  std::shared_ptr<platform::MemoryCredentialStore> first_store = std::make_shared<platform::MemoryCredentialStore>();

  void SetUp() override {
    char pattern[] = "/tmp/identity-key-aside.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = fs::path(pattern) / "app.quorvin.desktop";
    ASSERT_TRUE(platform::create_private_dir_all(dir));
  }
  void TearDown() override { fs::remove_all(dir.parent_path()); }

  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("identity-key.unreadable-")) found.push_back(entry.path());
    return found;
  }
};

TEST_F(SetAside, OnlyAKeyTheStoreCanNeverOpenIsSetAsideAndANewPairIsSaved) {
  const auto path = dir / "identity-key";
  struct Case {
    const char* name;
    // The key file as the earlier process left it, sealed under the first store's key.
    std::function<void(IdentityKeyPath&)> file;
    // The store the next process finds.
    std::function<void(platform::MemoryCredentialStore&)> store;
    bool opens;      // the page reads the key as it is
    bool set_aside;  // the user's word sets it aside
  };
  auto sealed = [](IdentityKeyPath& key) { ASSERT_TRUE(save_identity_key(key, old_secret, old_public)); };
  auto damaged = [&](IdentityKeyPath& key) {
    sealed(key);
    auto bytes = read_bytes(path);
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto same_key = [&](platform::MemoryCredentialStore& store) {
    store.put("app.quorvin.desktop", "user-data-key", *first_store->peek("app.quorvin.desktop", "user-data-key"));
  };
  const Case cases[] = {
      {"reset keyring: no key in the store", sealed, [](auto&) {}, false, true},
      {"damaged file under the store's own key", damaged, same_key, false, true},
      {"the file still opens", sealed, same_key, true, false},
      {"locked keyring", sealed, [](auto& s) { s.set_fault(platform::SecretFault::locked); }, false, false},
      {"no Secret Service", sealed, [](auto& s) { s.set_fault(platform::SecretFault::no_service); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    first_store = std::make_shared<platform::MemoryCredentialStore>();
    IdentityKeyPath earlier{path, protector_over(first_store)};
    c.file(earlier);
    const auto before = read_bytes(path);
    auto later_store = std::make_shared<platform::MemoryCredentialStore>();
    c.store(*later_store);
    IdentityKeyPath key{path, protector_over(later_store)};

    // Without the user's word nothing changes: a file that does not open keeps failing.
    for (int sign_in = 0; sign_in < 2; ++sign_in) EXPECT_EQ(bool(load_identity_key(key)), c.opens);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_TRUE(set_aside_files().empty());

    auto done = set_aside_identity_key(key);
    later_store->set_fault(platform::SecretFault::none);
    if (!c.set_aside) {
      ASSERT_FALSE(done);
      EXPECT_FALSE(done.message().empty());
      EXPECT_EQ(read_bytes(path), before);
      EXPECT_TRUE(set_aside_files().empty());
      continue;
    }
    ASSERT_TRUE(done) << done.message();
    EXPECT_FALSE(fs::exists(path));
    auto aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0]), before);  // kept whole, never removed
    EXPECT_EQ(fs::status(aside[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The page's next load finds no key, and the pair it makes is saved and reads back.
    auto empty = load_identity_key(key);
    ASSERT_TRUE(empty) << empty.message();
    EXPECT_FALSE(empty->has_value());
    ASSERT_TRUE(save_identity_key(key, new_half, new_half));
    auto renewed = load_identity_key(key);
    ASSERT_TRUE(renewed) << renewed.message();
    EXPECT_EQ(renewed->value_or(""), new_half + "\n" + new_half + "\n");
    EXPECT_EQ(read_bytes(aside[0]), before);
  }
}

TEST_F(SetAside, NoFileIsSuccessAndWhatIsNotAKeyFileStays) {
  IdentityKeyPath key{dir / "identity-key", protector_over(first_store)};
  ASSERT_TRUE(set_aside_identity_key(key));
  EXPECT_TRUE(fs::is_empty(dir));

  // A folder in its place does not read, but it is not a key file to rename.
  fs::create_directory(key.path);
  auto refused = set_aside_identity_key(key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(key.path));
  EXPECT_TRUE(set_aside_files().empty());
  fs::remove(key.path);

  // A sealed file with no protector to make a new pair with stays where it is.
  ASSERT_TRUE(save_identity_key(key, old_secret, old_public));
  const auto before = read_bytes(key.path);
  EXPECT_FALSE(set_aside_identity_key(IdentityKeyPath{key.path, nullptr}));
  EXPECT_EQ(read_bytes(key.path), before);
  EXPECT_TRUE(set_aside_files().empty());
}

}  // namespace
}  // namespace quorvin::context
