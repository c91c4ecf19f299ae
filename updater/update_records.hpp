#pragma once
// The updater's JSON records: the server's manifest, a bundle's release.json, the state file
// and what the interface receives. Readers are strict (duplicate keys, wrong types and missing
// required keys fail; unknown keys are skipped); writers are compact with a fixed key order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace quorvin::updater {

/// One downloadable file of the manifest.
struct Artifact {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string app_version;  // `appVersion`: installers only
  std::string format;       // "exe", "msi" or empty

  bool operator==(const Artifact&) const = default;
};

/// The update server's description of the newest bundle and installers. The maps iterate,
/// and are written, in ascending byte order of their keys.
struct Manifest {
  std::uint32_t schema_version = 0;
  std::string res_version;
  std::map<std::string, Artifact> resources;
  std::map<std::string, Artifact> installers;
  std::string notes;

  bool operator==(const Manifest&) const = default;
};

/// release.json at the top of an interface bundle; only read.
struct Metadata {
  std::uint32_t schema_version = 0;
  std::string res_version;
};

/// state.json of the bundle tree, and the updater's state in memory.
struct DiskState {
  std::optional<std::string> current;
  std::optional<std::string> previous;
  std::optional<std::string> staged;
  bool pending = false;
  std::optional<std::string> staged_sha256;
  std::vector<std::string> failed;  // oldest first, duplicates possible

  bool operator==(const DiskState&) const = default;
};

/// The reply of `update_status`.
struct UpdateStatus {
  std::string app_version;
  std::string res_version;
  std::optional<std::string> staged_version;
  std::vector<std::string> failed_versions;
  std::string environment;
  std::string platform;
};

/// One message on the progress channel of the download commands.
struct UpdateProgress {
  std::string phase;  // "downloading", "verifying", "extracting" or "ready"
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
};

Result<Manifest> read_manifest(std::string_view text);
Result<Metadata> read_metadata(std::string_view text);
Result<DiskState> read_disk_state(std::string_view text);

/// The status of a state: the served version is `current` or the built-in one.
UpdateStatus make_update_status(const DiskState& state);

// Written forms in the records' key order; `ordered_json` is the program's `platform::Json`, so a
// reply or a progress message carries them as they are.
nlohmann::ordered_json to_ordered_json(const Artifact& artifact);
nlohmann::ordered_json to_ordered_json(const Manifest& manifest);
nlohmann::ordered_json to_ordered_json(const DiskState& state);
nlohmann::ordered_json to_ordered_json(const UpdateStatus& status);
nlohmann::ordered_json to_ordered_json(const UpdateProgress& progress);

/// Compact JSON text (no spaces, no line breaks, UTF-8 unescaped).
template <class Record>
std::string write_json(const Record& record) {
  return to_ordered_json(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quorvin::updater
