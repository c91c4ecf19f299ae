// A process killed while it stores the remembered login, or while it makes the data-protection
// key, leaves the keyring with one whole entry: the old login or the new one, one key or none,
// and a key that seals and opens. The child (keyring_crash_child.cpp) stores over and over on
// the same bus and is killed with SIGKILL at random moments.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "context/remembered_login.hpp"
#include "platform/libsecret/secret_service_store.hpp"
#include "platform/libsecret/user_data_protector.hpp"
#include "platform/testing/kill_points.hpp"
#include "tests/keyring/keyring_crash_texts.hpp"
#include "tests/keyring/keyring_state.hpp"

namespace quorvin {
namespace {

namespace texts = testing::keyring_crash;
using testing::kill_points::start_child;

// How many items the keyring holds under our attributes for `user`, as another client sees it.
int items_for(std::string_view user) {
  std::string command = "secret-tool search --all xdg:schema app.quorvin.desktop service app.quorvin.desktop user " +
                        std::string(user) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  int items = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe))
    if (std::string_view(line).starts_with("[/")) ++items;
  ::pclose(pipe);
  return items;
}

unsigned test_seed() {
  // QUORVIN_TEST_SEED replays the moments of a run that failed.
  const char* given = std::getenv("QUORVIN_TEST_SEED");
  const auto seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  std::cout << "seed " << seed << "\n";
  return seed;
}

// Starts the child in `mode` and kills it `delay` after it is ready.
void kill_after(const char* mode, std::chrono::microseconds delay) {
  auto child = start_child(QUORVIN_KEYRING_CRASH_CHILD, {mode});
  ASSERT_NE(child.out, nullptr);
  std::this_thread::sleep_for(delay);
  EXPECT_TRUE(child.kill()) << "the child ended by itself";
}

TEST(KeyringCrash, AKilledLoginSaveLeavesTheOldOrTheNewLogin) {
  REQUIRE_KEYRING("unlocked");
  const auto seed = test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int run = 0; run < 6; ++run) {
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random));
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " µs into the saves");
    kill_after("login", delay);
    // The next start's store.
    platform::SecretServiceStore store(std::string(texts::service));
    auto loaded = context::load_login_credential(store);
    ASSERT_TRUE(loaded) << loaded.message();
    const auto text = loaded->value_or("(none)");
    EXPECT_TRUE(text == texts::first_login || text == texts::second_login) << text;
    EXPECT_EQ(items_for(context::login_credential_user), 1);
    ASSERT_TRUE(context::save_login_credential(store, texts::first_login));
    EXPECT_EQ(context::load_login_credential(store)->value_or(""), texts::first_login);
  }
  platform::SecretServiceStore store(std::string(texts::service));
  EXPECT_TRUE(context::clear_login_credential(store));
}

TEST(KeyringCrash, AKilledKeyCreationLeavesOneKeyOrNone) {
  REQUIRE_KEYRING("unlocked");
  const auto seed = test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto store = std::make_shared<platform::SecretServiceStore>(std::string(texts::service));
  const std::uint8_t plain[] = {7, 8, 9};
  for (int run = 0; run < 6; ++run) {
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random));
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " µs into the key's making");
    kill_after("data-key", delay);
    EXPECT_LE(items_for(texts::data_key_user), 1);
    auto stored = store->get(texts::service, texts::data_key_user);
    ASSERT_TRUE(stored) << stored.message();
    if (stored->has_value()) EXPECT_EQ((*stored)->size(), 32u) << "a whole key";
    // The next start seals with the key that is there, or makes one, and opens what it sealed.
    platform::AesGcmUserDataProtector protector(store, std::string(texts::service), std::string(texts::data_key_user));
    auto sealed = protector.protect("upload-key", plain);
    ASSERT_TRUE(sealed) << sealed.message();
    platform::AesGcmUserDataProtector later(store, std::string(texts::service), std::string(texts::data_key_user));
    auto opened = later.unprotect("upload-key", *sealed);
    ASSERT_TRUE(opened) << opened.message();
    EXPECT_EQ(platform::SecretBytes(std::begin(plain), std::end(plain)), *opened);
  }
  EXPECT_TRUE(store->remove(texts::service, texts::data_key_user));
}

}  // namespace
}  // namespace quorvin
