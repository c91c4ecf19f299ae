// The bundle path decoder and the asset lookup: a request path either names no file or
// components that stay inside the bundle; the built-in table's lookup answers one of its keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "context/embedded_assets.hpp"
#include "updater/asset_paths.hpp"

namespace {

using namespace quorvin;

const context::EmbeddedAssetServer& server() {
  static auto table = std::make_shared<const context::EmbeddedAssetTable>(context::embedded_asset_descriptor());
  static context::EmbeddedAssetServer server(table, "default-src 'self'; script-src 'self'");
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string uri = "quorvin://localhost/" + std::string(text);
  if (auto path = updater::url_path(uri)) {
    auto decoded = updater::percent_decode(*path);
    if (updater::is_valid_utf8(decoded)) {
      if (auto components = updater::bundle_relative_path(decoded)) {
        if (components->empty()) std::abort();
        for (const auto& part : *components)
          if (part == ".." || part.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            std::abort();
        (void)updater::has_extension(components->back());
        (void)updater::content_type_for(components->back());
      }
    }
  }
  if (auto key = server().resolve(text); key && key->front() != '/') std::abort();
  (void)context::asset_content_type(text, std::span(data, size));
  return 0;
}
