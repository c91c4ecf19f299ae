// Serving the interface from the active downloaded bundle.

#include "updater/asset_paths.hpp"
#include "updater/fs_util.hpp"
#include "updater/updates.hpp"

namespace quorvin::updater {
namespace {

BundleAsset not_found() { return BundleAsset{.body = {}, .content_type = "text/plain", .status = 404}; }

}  // namespace

std::optional<BundleAsset> serve_bundle_asset(UpdaterState& state, std::string_view uri) {
  // Held until the answer, file read included, so a request never sees half a switch of `current`.
  auto guard = state.inner().lock();
  if (!guard) return std::nullopt;
  const UpdaterInner& inner = **guard.value();

  const auto& current = inner.state.current;
  if (!current || !parse_version(*current)) return std::nullopt;

  auto path = url_path(uri);
  if (!path) return std::nullopt;
  auto decoded = percent_decode(*path);
  if (!is_valid_utf8(decoded)) return std::nullopt;

  auto components = bundle_relative_path(decoded);
  if (!components) return not_found();

  const auto bundle = bundle_dir(inner.root, *current);
  auto candidate = bundle;
  for (const auto& component : *components) candidate /= component;

  std::filesystem::path file = candidate;
  std::string_view file_name = components->back();
  if (!regular_file_exists(candidate)) {
    // Paths of the page's own routes (/chat/123) load the page; a missing file is a 404.
    if (has_extension(components->back())) return not_found();
    file = bundle / "index.html";
    file_name = "index.html";
  }

  BundleAsset asset{.body = {}, .content_type = std::string(content_type_for(file_name))};
  if (auto bytes = read_file(file)) asset.body.assign(bytes->begin(), bytes->end());
  else asset.status = 500;
  return asset;
}

}  // namespace quorvin::updater
