#pragma once
// The web interface built into the executable: every file of the web build stored under its
// absolute path, as one Brotli stream or, for the start page and the files it names, as is;
// with the SHA-256 hashes of its scripts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ipc.hpp"

namespace quorvin::context {

struct EmbeddedAsset {
  std::string_view path;  // "/assets/index-….js"
  const std::uint8_t* data;
  std::size_t size;        // stored bytes
  std::size_t plain_size;  // bytes as served
  bool compressed;         // a Brotli stream, else the bytes as served
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

/// What the build generates and start-up hands to the context.
struct AssetDescriptor {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
  std::span<const std::uint8_t> window_icon_png;  // the program's icon, not served
};

/// Generated at build time.
const AssetDescriptor& embedded_asset_descriptor();

class EmbeddedAssetTable {
 public:
  explicit EmbeddedAssetTable(const AssetDescriptor& descriptor);

  /// The bytes of a file as served, or nullopt when it is absent or cannot be decompressed.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  bool contains(std::string_view path) const { return m_index.contains(path); }
  std::size_t size() const { return m_index.size(); }

  /// The script hashes that apply to a page: all script hashes plus the page's own, or nullopt
  /// for a path that is not a page of the set.
  std::optional<std::vector<std::string>> script_hashes_for(std::string_view page) const;
  std::span<const std::uint8_t> window_icon_png() const { return m_descriptor.window_icon_png; }
  const AssetDescriptor& descriptor() const { return m_descriptor; }

 private:
  AssetDescriptor m_descriptor;
  std::unordered_map<std::string_view, const EmbeddedAsset*> m_index;
};

/// Content type by the file's first bytes, then by its extension.
std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes);

/// Serves the app origin from the table with the page policy.
class EmbeddedAssetServer : public platform::AssetServer {
 public:
  EmbeddedAssetServer(std::shared_ptr<const EmbeddedAssetTable> table, std::string policy);
  platform::HttpResponse serve(const platform::HttpRequest& request) const override;
  void apply_page_policy(platform::HttpResponse& response) const override;

  /// The key a request path maps to, after the fallbacks; nullopt when nothing is served.
  std::optional<std::string> resolve(std::string_view request_path) const;

 private:
  std::shared_ptr<const EmbeddedAssetTable> m_table;
  std::string m_policy;
};

}  // namespace quorvin::context
