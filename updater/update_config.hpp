#pragma once
// Where the updater fetches from and the times it keeps to.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvin::updater {

struct UpdaterConfig {
  /// The update server's https origin; the manifest is at origin + "/updates/latest.json".
  std::string origin;
  /// Trusted besides the system's store: non-release builds only, for tests.
  std::optional<std::filesystem::path> extra_ca_file;

  std::chrono::milliseconds connect_timeout{15'000};
  /// Each wait of a request: the response head and each read of the body. An artifact download
  /// has no limit on the whole beside it.
  std::chrono::milliseconds wait_timeout{180'000};
  /// The whole manifest request.
  std::chrono::milliseconds manifest_timeout{15'000};
  /// From an apply to the rollback of an unconfirmed bundle.
  std::chrono::milliseconds watchdog_delay{45'000};
  /// Between two "downloading" progress messages.
  std::chrono::milliseconds progress_interval{100};

  std::string manifest_url() const { return origin + "/updates/latest.json"; }
};

/// This build's configuration: the origin of QUORVIN_UPDATE_ORIGIN and, in non-release builds
/// only, the extra CA of QUORVIN_UPDATE_CA_FILE. The release configuration trusts only the system's store.
UpdaterConfig build_update_config();

/// The configuration `init_updates` gives the program's updater: this build's, unless the
/// start-up replaced it (test hooks) before the set-up ran.
const UpdaterConfig& program_update_config();
void set_program_update_config(UpdaterConfig config);

}  // namespace quorvin::updater
