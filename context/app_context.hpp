#pragma once
// The built-in configuration: identity, the one window, the page policy, the icon, the
// embedded assets and the command permissions, assembled once at start-up.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/embedded_assets.hpp"
#include "context/permissions.hpp"
#include "platform/app.hpp"

namespace quorvin::context {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

struct ProductInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<platform::WindowConfig> windows;
  std::string content_security_policy;
  std::optional<std::string> dev_url;  // development builds only
};

struct AppContext {
  BuiltInConfig config;
  ProductInfo product;
  std::optional<platform::PngImage> default_window_icon;
  std::shared_ptr<const EmbeddedAssetTable> assets;
  std::shared_ptr<const PermissionAuthority> permissions;
};

inline constexpr std::string_view app_identifier = "app.quorvin.desktop";
inline constexpr std::string_view app_version = "0.2.7";

/// The configured window "main".
platform::WindowConfig main_window_entry();
/// The page policy, eight directives joined by "; ".
std::string content_security_policy();

/// `build_app_context`: copies the asset descriptor into the context and assembles the rest.
std::unique_ptr<AppContext> build_app_context(const AssetDescriptor& descriptor);

/// What the platform's application builder takes from the context.
platform::AppSettings app_settings(const AppContext& context);

}  // namespace quorvin::context
