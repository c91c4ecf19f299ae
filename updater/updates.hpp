#pragma once
// The updater's shared state, its start-up and the serving of the active interface bundle.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "updater/updater_state.hpp"

namespace quorvin::updater {

/// `init_updates`: creates the bundle tree under the application-data directory, loads
/// state.json and returns the one shared updater state. Runs first in the set-up.
Result<std::shared_ptr<UpdaterState>> init_updates(platform::App& app);

/// Same, with the application-data directory (and the configuration) given.
Result<std::shared_ptr<UpdaterState>> init_updates_in(const std::filesystem::path& app_data_dir);
Result<std::shared_ptr<UpdaterState>> init_updates_in(const std::filesystem::path& app_data_dir, UpdaterConfig config);

struct BundleAsset {
  std::vector<std::uint8_t> body;
  std::string content_type;
  /// 200 for a file that was read and holds bytes; 404 when there is none, it is empty, it
  /// could not be read, or a link lies on its way.
  int status = 200;
};

/// `serve_bundle_asset`: the file of the current downloaded bundle for a request URI, or
/// nullopt when the built-in interface is to be served.
std::optional<BundleAsset> serve_bundle_asset(UpdaterState& state, std::string_view uri);

}  // namespace quorvin::updater
