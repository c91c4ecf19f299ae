// The remembered login over an in-memory credential store with injected faults.

#include <gtest/gtest.h>

#include "context/remembered_login.hpp"
#include "platform/memory_secrets.hpp"

namespace quorvin::context {
namespace {

using platform::MemoryCredentialStore;
using platform::SecretFault;

const std::string record = R"({"refreshToken":"r-1","sessionId":"s-1","rememberedUntil":"2031-05-01T08:00:00Z"})";

// Takes one entry through its states in order: absent, stored, replaced, empty, absent again. Each
// step relies on what the one before it left in the store.
TEST(RememberedLogin, StoreReadReplaceDelete) {
  MemoryCredentialStore store;
  auto missing = load_login_credential(store);
  ASSERT_TRUE(missing) << missing.message();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(clear_login_credential(store)) << "clearing with no entry is success";

  ASSERT_TRUE(save_login_credential(store, record));
  // Looks the entry up by its literal names, so a change to either constant in the header fails
  // here; save and load alone would still agree with each other.
  auto peeked = store.peek("app.quorvin.desktop", "remembered-login");
  ASSERT_TRUE(peeked);
  EXPECT_EQ(std::string(peeked->begin(), peeked->end()), record);
  EXPECT_EQ(load_login_credential(store)->value_or(""), record);

  // Loading checks the encoding and not the syntax, so text that is no JSON must come back byte
  // for byte.
  const std::string replaced = "不是 JSON 也原样保存";
  ASSERT_TRUE(save_login_credential(store, replaced));
  EXPECT_EQ(load_login_credential(store)->value_or(""), replaced);
  ASSERT_TRUE(save_login_credential(store, ""));
  auto empty = load_login_credential(store);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->has_value()) << "an empty text is an entry, not a missing one";
  EXPECT_EQ(**empty, "");

  ASSERT_TRUE(clear_login_credential(store));
  EXPECT_FALSE(load_login_credential(store)->has_value());
  EXPECT_TRUE(clear_login_credential(store));
}

TEST(RememberedLogin, NonUtf8SecretIsItsOwnError) {
  MemoryCredentialStore store;
  // 0xC3 opens a two-byte sequence, but 0x28 lies outside 0x80 to 0xBF, so the check fails at
  // index 1.
  store.put("app.quorvin.desktop", "remembered-login", {'{', 0xC3, 0x28, '}'});
  auto loaded = load_login_credential(store);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), "Data is not UTF-8 encoded");
  EXPECT_TRUE(store.peek("app.quorvin.desktop", "remembered-login")) << "left as the store has it";
}

TEST(RememberedLogin, EveryFaultAnswersTheStoreTextAndLeavesTheEntry) {
  const std::pair<SecretFault, std::string> faults[] = {
      {SecretFault::no_service,
       "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any .service "
       "files"},
      {SecretFault::locked, "Couldn't access platform secure storage: the keyring is locked"},
      {SecretFault::prompt_dismissed, "Couldn't access platform secure storage: the unlock prompt was dismissed"},
      {SecretFault::failure, "Platform secure storage failure: injected failure"},
  };
  // Each fault gets its own store, filled before the fault is set, because the save would fail
  // under it.
  for (const auto& [fault, text] : faults) {
    MemoryCredentialStore store;
    ASSERT_TRUE(save_login_credential(store, record));
    store.set_fault(fault);

    auto loaded = load_login_credential(store);
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.message(), text);
    // Differs from the first text so that a save which reports failure but writes anyway shows up
    // in the last comparison.
    auto saved = save_login_credential(store, "other");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.message(), text);
    auto cleared = clear_login_credential(store);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.message(), text);

    // With the fault lifted, the first text must still be there after the failed save and the
    // failed clear.
    store.set_fault(SecretFault::none);
    EXPECT_EQ(load_login_credential(store)->value_or(""), record) << text;
  }
}

}  // namespace
}  // namespace quorvin::context
