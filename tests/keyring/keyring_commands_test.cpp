// The remembered-login and identity-key commands through the page transport and the
// program's table, against the real Secret Service.

#include <cstdlib>
#include <filesystem>

#include "context/identity_key.hpp"
#include "tests/support/dispatch_fixture.hpp"
#include "tests/keyring/keyring_state.hpp"

namespace quorvin::shell::testing {
namespace {

namespace fs = std::filesystem;

class KeyringCommands : public DispatchTest {
 protected:
  void SetUp() override {
    // The macro returns from SetUp when the keyring is in another state, and googletest then runs
    // no test body. It comes before the base set-up so that no application is built for a skipped
    // test.
    REQUIRE_KEYRING("unlocked");
    DispatchTest::SetUp();
  }
};

TEST_F(KeyringCommands, RememberedLoginFromThePage) {
  EXPECT_EQ(call("clear_login_credential", Json::object()).value, nullptr);
  auto missing = call("load_login_credential", Json::object());
  // The kind is checked beside the value because decode leaves value null for an error reply too.
  EXPECT_EQ(missing.kind, "json");
  EXPECT_EQ(missing.value, nullptr);

  const std::string record = R"({"refreshToken":"r","sessionId":"s","rememberedUntil":"2031-01-01T00:00:00Z"})";
  auto saved = call("save_login_credential", Json{{"value", record}});
  EXPECT_EQ(saved.kind, "json") << saved.error;
  EXPECT_EQ(saved.value, nullptr);
  EXPECT_EQ(call("load_login_credential", Json::object()).value, record);
  // This text is not JSON, so the value must pass through unparsed, and a second save must replace
  // the first entry.
  ASSERT_EQ(call("save_login_credential", Json{{"value", "replaced"}}).kind, "json");
  EXPECT_EQ(call("load_login_credential", Json::object()).value, "replaced");

  auto cleared = call("clear_login_credential", Json::object());
  EXPECT_EQ(cleared.kind, "json") << cleared.error;
  EXPECT_EQ(call("load_login_credential", Json::object()).value, nullptr);
  EXPECT_EQ(call("clear_login_credential", Json::object()).kind, "json");
}

// DispatchTest registers a key path under /nonexistent, so this test builds its own application,
// with a key file in a real directory and the protector from system_identity_key_protector.
TEST(KeyringIdentityCommands, SaveAndLoadWithTheSessionProtector) {
  REQUIRE_KEYRING("unlocked");
  // As set-up registers it: the session's protector.
  char pattern[] = "/tmp/keyring-commands.XXXXXX";
  // mkdtemp writes the final name into pattern, which is why it is a writable array; the key path
  // and the clean-up read it afterwards.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  context::IdentityKeyPath key{fs::path(pattern) / "identity-key", context::system_identity_key_protector()};
  const std::string secret = "wJ2b8Kk9Xz4oB1zR0eTh4pT6wB6aR1lI6rZ3aN3nUxT";
  const std::string public_key = "Pq_-7Hn2Ls5Kd9Fg3Jt6Wy1Zb4Xc8Vm0Nr2Qe5Ta7Ui";
  // The handler below holds this table by reference, so it is declared before app: locals are
  // destroyed in reverse order, and the table outlives app.
  auto table = program_commands();
  platform::AppBuilder builder;
  builder.invoke_handler(
      [&table](platform::CommandInvocation invocation) { return dispatch_with(table, std::move(invocation)); });
  platform::AppSettings settings;
  settings.gate = std::make_shared<context::PermissionAuthority>();
  platform::headless::HeadlessApp app(std::move(builder), std::move(settings), platform::headless::Options{});
  app.manage(std::make_shared<context::IdentityKeyPath>(key));
  platform::WindowBuilder window;
  window.config.label = "main";
  ASSERT_TRUE(app.window_build(std::move(window)));
  auto main = app.window("main");

  auto saved = decode(main->invoke("save_identity_key", Json{{"secret", secret}, {"public", public_key}}));
  EXPECT_EQ(saved.kind, "json") << saved.error;
  auto loaded = decode(main->invoke("load_identity_key", Json::object()));
  EXPECT_EQ(loaded.value, secret + "\n" + public_key + "\n") << loaded.error;
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace quorvin::shell::testing
