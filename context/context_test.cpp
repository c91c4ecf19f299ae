// The built-in configuration, the permission table and serving from the embedded assets
// (a small fixture set stands in for the web build).

#include <gtest/gtest.h>

#include <set>

#include "context/app_context.hpp"

namespace quorvin::context {
namespace {

// The path is appended as it stands, so an empty path gives a URI with no path and a query such as
// ?v=2 goes through URL parsing.
platform::HttpResponse get(const EmbeddedAssetServer& server, const std::string& path) {
  platform::HttpRequest request;
  request.uri = "quorvin://localhost" + path;
  return server.serve(request);
}

std::string text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The members are initialised in the order they are declared. The server takes its table from
// context, so context has to come first.
class AssetServing : public ::testing::Test {
 protected:
  std::unique_ptr<AppContext> context = build_app_context(embedded_asset_descriptor());
  EmbeddedAssetServer server{context->assets, content_security_policy()};
};

// The rows follow the server's fallbacks. /chat/abc and /assets have no extension and get the
// start page, while /assets/missing.js has one and gives 404. In /user-avatars/%31.jpg the escape
// decodes to 1, and /bad%zz cannot be decoded. The type of /manifest.webmanifest is text/html
// because its extension is not in the type table.
TEST_F(AssetServing, PathsResolveWithFallbacks) {
  struct Case {
    std::string path;
    int status;
    std::string content_type;
    std::string body_start;
  };
  const Case cases[] = {
      {"/", 200, "text/html", "<!doctype html>"},
      {"", 200, "text/html", "<!doctype html>"},
      {"/index.html", 200, "text/html", "<!doctype html>"},
      {"/chat/abc", 200, "text/html", "<!doctype html>"},
      {"/assets", 200, "text/html", "<!doctype html>"},
      {"/assets/index-fixture.js", 200, "text/javascript", "document."},
      {"/assets/index-fixture.css?v=2", 200, "text/css", "body"},
      {"/sounds/notification.mp3", 200, "audio/mpeg", "ID3"},
      {"/user-avatars/%31.jpg", 200, "image/jpeg", "\xff\xd8\xff"},
      {"/manifest.webmanifest", 200, "text/html", "{"},
      {"/mark.svg", 200, "image/svg+xml", "<svg"},
      {"/empty.txt", 200, "text/plain", ""},
      {"/assets/missing.js", 404, "text/plain", ""},
      {"/bad%zz", 404, "text/plain", ""},
  };
  for (const auto& c : cases) {
    auto response = get(server, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.headers.get("Content-Type").value_or(""), c.content_type) << c.path;
    // Compares only as many bytes as body_start has, so a row with an empty body_start checks
    // status and type alone.
    EXPECT_EQ(text(response.body).substr(0, c.body_start.size()), c.body_start) << c.path;
  }
}

// The start page and the script it names are stored as served, everything else compressed; both
// kinds serve the same bytes as the web build.
TEST_F(AssetServing, TheStartPageAndItsScriptAreStoredPlain) {
  // Collected into a set, so the order of the assets in the descriptor does not matter.
  std::set<std::string> plain;
  for (const auto& asset : embedded_asset_descriptor().assets)
    if (!asset.compressed) plain.emplace(asset.path);
  EXPECT_EQ(plain, (std::set<std::string>{"/index.html", "/assets/index-fixture.js"}));
  const EmbeddedAssetTable& table = *context->assets;
  EXPECT_EQ(text(*table.get("/assets/index-fixture.js")).substr(0, 9), "document.");
  // The style sheet is not in the plain set above, so reading its text back also exercises
  // decompression.
  EXPECT_EQ(text(*table.get("/assets/index-fixture.css")).substr(0, 4), "body");
}

TEST_F(AssetServing, OnlyPagesCarryThePolicyWithScriptHashes) {
  // The route has no file of its own and falls back to /index.html, so the policy must follow the
  // page that is served, not the path that was asked for.
  auto page = get(server, "/chat/1");
  auto policy = page.headers.get("Content-Security-Policy");
  ASSERT_TRUE(policy);
  // rfind with position 0 matches only at the start of the string. The hash has to follow the last
  // source of script-src directly, inside that directive.
  EXPECT_EQ(policy->rfind("default-src 'self'; script-src 'self' data: 'sha256-", 0), 0u) << *policy;
  // script-src-elem shares its first letters with script-src and must stay without hashes.
  EXPECT_NE(policy->find("; script-src-elem 'self'; "), std::string::npos);
  EXPECT_FALSE(get(server, "/assets/index-fixture.js").headers.contains("Content-Security-Policy"));
  EXPECT_FALSE(get(server, "/sounds/notification.mp3").headers.contains("Content-Security-Policy"));

  const auto& hashes = context->assets->descriptor().script_hashes;
  ASSERT_EQ(hashes.size(), 1u);  // the fixture has one script
  // The 53 characters are the opening quote and sha256-, 8 together, then 44 for 32 bytes in
  // Base64, and the closing quote.
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_TRUE(context->assets->script_hashes_for("/index.html").has_value());
  // A path that is not a listed page gives nullopt, which differs from a page with an empty list.
  EXPECT_FALSE(context->assets->script_hashes_for("/other.html").has_value());
}

// The first bytes win over the extension, so PNG data named x.bin is image/png. The svg extension
// is the exception and is decided before the bytes are looked at. With no bytes the extension
// decides, in any letter case, and an unknown one gives text/html.
TEST(ContentType, BytesBeforeExtension) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const std::uint8_t ico[] = {0, 0, 1, 0, 1, 0};
  EXPECT_EQ(asset_content_type("/x.bin", png), "image/png");
  EXPECT_EQ(asset_content_type("/favicon.ico", ico), "image/vnd.microsoft.icon");
  EXPECT_EQ(asset_content_type("/a.svg", png), "image/svg+xml");
  EXPECT_EQ(asset_content_type("/a.unknown", {}), "text/html");
  EXPECT_EQ(asset_content_type("/a.MJS", {}), "text/javascript");
}

TEST(Config, OneFramelessMainWindowAndThePolicy) {
  auto context = build_app_context(embedded_asset_descriptor());
  // An assertion that stops the test, because the next line reads element 0.
  ASSERT_EQ(context->config.windows.size(), 1u);
  const auto& main = context->config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "讯岚 · Quorvin");
  // Counts UTF-8 bytes, not characters: two Chinese characters of 3 bytes, two spaces, a middle
  // dot of 2 bytes and the 7 letters of Quorvin make 17.
  EXPECT_EQ(main.title.size(), 17u);
  EXPECT_EQ(main.width, 950);
  EXPECT_EQ(main.height, 700);
  EXPECT_EQ(main.min_width, 480);
  EXPECT_EQ(main.min_height, 700);
  EXPECT_FALSE(main.create);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_EQ(context->config.identifier, "app.quorvin.desktop");
  EXPECT_EQ(context->config.version, "0.2.7");
  EXPECT_EQ(context->product.package_name, "quorvin-desktop");
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self' data:; script-src-elem 'self'; worker-src 'self'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http: https:; "
            "media-src 'self' blob: http: https:; connect-src 'self' http: https: ws: wss:");
}

TEST(Permissions, ManifestAndGrants) {
  PermissionAuthority authority;
  EXPECT_EQ(manifest_command_names().size(), 61u);
  EXPECT_TRUE(std::is_sorted(manifest_command_names().begin(), manifest_command_names().end()));
  const auto& permissions = authority.manifest().permissions;
  // Two permissions for each of the 61 commands, one that allows and one that denies, make 122.
  ASSERT_EQ(permissions.size(), 122u);
  EXPECT_EQ(permissions.front().identifier, "allow-abort-download-file");
  // Stays false if the entry is missing as well as if its lists are wrong. The identifier uses
  // hyphens where the command name has underscores.
  bool found = false;
  for (const auto& permission : permissions)
    if (permission.identifier == "deny-begin-download-file")
      found = permission.denied == std::vector<std::string>{"begin_download_file"} && permission.allowed.empty();
  EXPECT_TRUE(found);

  std::size_t main_grants = 0, popup_grants = 0;
  for (const auto& [command, grants] : authority.grants())
    for (const auto& grant : grants) (grant.window_label == "main" ? main_grants : popup_grants)++;
  EXPECT_EQ(main_grants, 74u);
  EXPECT_EQ(popup_grants, 6u);
  // 74 and 6 make 80 grants for 78 commands, so at least one command is granted more than once.
  EXPECT_EQ(authority.grants().size(), 78u);

  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  };
  // Grants belong to a pair of command and window: message_notifications is allowed for
  // message-notifications and not for main. Names must match exactly, so a capital letter or a
  // trailing space is enough to be refused, and a window with no grants gets nothing.
  const Case cases[] = {
      {"cache_messages", "main", false},
      {"peer.create", "main", true},
      {"peer.take", "message-notifications", false},
      {"cached_messages", "message-notifications", false},
      {"delete_cached_messages", "main", false},
      {"message_notifications", "main", false},
      {"message_notifications", "message-notifications", true},
      {"dismiss_conversation_notifications", "message-notifications", false},
      {"show_message_notification", "main", true},
      {"sync_notification_unread", "message-notifications", false},
      {"get_device_name", "main", true},
      {"Get_device_name", "main", false},
      {"get_device_name ", "main", false},
      {"event.listen", "message-notifications", true},
      {"window.minimize", "main", true},
      {"window.minimize", "message-notifications", false},
      {"window.set_size", "main", false},
      {"get_device_name", "other", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(authority.allows(c.command, c.window), c.allowed) << c.command << " " << c.window;
}

}  // namespace
}  // namespace quorvin::context
