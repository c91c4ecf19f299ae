#pragma once
// The seven update commands, their jobs, and the rules they share: the address rule, the
// redirect rule, the update client, the resource artifact and the program-version gate.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/completion.hpp"
#include "platform/atomic_file.hpp"
#include "platform/http_client.hpp"
#include "platform/ipc.hpp"
#include "platform/json.hpp"
#include "updater/updater_state.hpp"

namespace quorvin::platform {
class Sha256;
}

namespace quorvin::updater {

// ---- Shared rules ----

/// `check_update_url`: the parsed (normalised) address when it is https with no user name and
/// no password; "更新地址协议无效" otherwise, or the parser's text when it does not parse.
Result<platform::ParsedUrl> check_update_url(std::string_view text);
/// `update_redirect_policy`: follows while fewer than 5 addresses were requested in the chain
/// and the target passes `check_update_url`; otherwise "更新重定向不安全".
std::optional<std::string> update_redirect_policy(const platform::ParsedUrl& target,
                                                  const std::vector<std::string>& requested);
/// `build_update_client`: one per job, dropped when the job ends.
Result<std::unique_ptr<platform::HttpClient>> build_update_client(const UpdaterConfig& config);
/// The streamed download of an artifact at `url` into `file`: refused once more than `declared`
/// bytes arrive, "downloading" progress at the configured spacing, written data handed to the
/// disk in steps, and the bytes fed to `hash` when one is given. Answers the bytes received.
Result<std::uint64_t> download_artifact(const UpdaterConfig& config, std::string_view url, platform::TempFile& file,
                                        std::uint64_t declared, platform::Channel& on_progress, platform::Sha256* hash);
/// `lookup_platform_entry`: resources "desktop", else "native", else none.
const Artifact* lookup_platform_entry(const Manifest& manifest);
/// `check_app_version_gate`: refuses bundle updates while this platform's installer offers a
/// higher program version.
Result<void> check_app_version_gate(const Manifest& manifest);

// ---- Synchronous commands ----

Result<platform::Json> update_status(UpdaterState& state);
Result<void> update_apply(platform::App& app, UpdaterState& state);
Result<void> update_healthy(std::string res_version, UpdaterState& state);
/// The command's body: `update_healthy` on the blocking-job pool, answered through `done`.
void update_healthy_command(std::string res_version, UpdaterState& state, platform::Completion<void> done);

/// `update_health_watchdog`: after the configured delay, rolls back `version` when it is still
/// applied and unconfirmed, then posts the reload of window "main" without waiting for it.
void update_health_watchdog(UpdaterState state, std::string version, platform::App& app);

// ---- Asynchronous commands (each runs one blocking job under the update-task lock) ----

// Each answers through its completion from a blocking job and returns at once.
void update_check(UpdaterState& state, platform::Completion<platform::Json> done);
void update_download(UpdaterState& state, platform::Channel on_progress, platform::Completion<void> done);
void update_download_installer(UpdaterState& state, platform::Channel on_progress, platform::Completion<void> done);
void update_open_installer_command(platform::App& app, UpdaterState& state, platform::Completion<void> done);
/// Waits for the installer's hand-off to the desktop.
Result<void> update_open_installer(platform::App& app, UpdaterState& state);

// The jobs themselves, run on the calling thread.
Result<Manifest> update_check_job(UpdaterState state);
Result<void> update_download_job(UpdaterState state, platform::Channel on_progress);
Result<void> update_download_installer_job(UpdaterState state, platform::Channel on_progress);
/// `open` hands a verified installer to the desktop (the opener of the application).
Result<void> update_open_installer_job(UpdaterState state,
                                       std::function<Result<void>(const std::filesystem::path&)> open);

/// The part of `update_download_job` after the archive is verified: unpacks `archive` into a
/// temporary folder of R/versions, checks it as the bundle of `version`, flushes it to the disk,
/// moves it into place and records it as staged with `digest`.
Result<void> stage_bundle_archive(UpdaterState& state, const std::filesystem::path& archive, const std::string& version,
                                  const std::string& digest);

// ---- Installers ----

struct InstallerSelection {
  Artifact artifact;
  std::string format;  // the effective format
  std::filesystem::path destination;
};

/// `select_installer`; caller holds the state mutex.
Result<InstallerSelection> select_installer(const UpdaterInner& inner);
/// `verify_installer`: the file's length and SHA-256 against the selection.
Result<void> verify_installer(const std::filesystem::path& path, const InstallerSelection& selection);

/// The lower-case form of an ASCII text (digests are compared so).
std::string lower_hex(std::string_view text);

/// `send_update_progress` / `report_download_progress`: failures are ignored.
void send_update_progress(platform::Channel& channel, std::string_view phase, std::uint64_t downloaded,
                          std::uint64_t total);

}  // namespace quorvin::updater
