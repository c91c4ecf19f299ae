// The update check: the manifest fetched, validated, reconciled with the staged bundle and
// kept in memory for the downloads and the apply. Also the frame shared by the four
// asynchronous update commands.

#include "updater/update_commands.hpp"
#include "updater/update_jobs.hpp"

namespace quorvin::updater {
namespace {

// 1 MiB, 1024 times 1024 bytes. A manifest of exactly this size is still accepted.
constexpr std::size_t manifest_limit = 1'048'576;

// Accepts either letter case, which is why digests go through lower_hex before they are compared.
bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Stops at the first bad entry, which makes the whole manifest invalid. An empty map passes.
Result<void> check_artifacts(const std::map<std::string, Artifact>& artifacts) {
  for (const auto& [key, artifact] : artifacts) {
    if (auto url = check_update_url(artifact.url); !url) return url.error();
    if (artifact.size == 0 || !is_sha256_text(artifact.sha256)) return make_error("更新产物大小或校验信息无效");
  }
  return success();
}

// Answers a manifest only once every check has passed, so the callers needn't validate it again.
Result<Manifest> fetch_manifest(const UpdaterConfig& config) {
  auto client = build_update_client(config);
  if (!client) return client.error();
  auto url = check_update_url(config.manifest_url());
  if (!url) return url.error();
  platform::HttpRequestOptions options;
  options.timeout = config.manifest_timeout;
  // Asks caches on the way to revalidate with the server, so that a new release isn't hidden by a
  // stored copy.
  options.headers = {{"Cache-Control", "no-cache"}};
  auto response = (*client)->get(url->text, options);
  if (!response) return response.error();
  if (int status = (*response)->status(); status >= 400 && status <= 599)
    return make_error(platform::http_status_error_text(status));
  // One byte more than allowed is read, so that a body of 1,048,577 bytes shows as too large
  // instead of being cut to a size that passes.
  auto body = platform::read_to_end_limited(**response, manifest_limit + 1);
  if (!body) return body.error();
  if (body->size() > manifest_limit) return make_error("更新清单过大");

  auto manifest = read_manifest(*body);
  if (!manifest) return manifest.error();
  if (manifest->schema_version != 1) return make_error("更新清单格式不匹配");
  if (auto version = parse_version(manifest->res_version); !version) return version.error();
  if (auto checked = check_artifacts(manifest->resources); !checked) return checked.error();
  if (auto checked = check_artifacts(manifest->installers); !checked) return checked.error();
  // Installers must carry a version that parses; resources are not held to this.
  for (const auto& [key, installer] : manifest->installers) {
    if (auto version = parse_version(installer.app_version); !version) return version.error();
  }
  return manifest;
}

}  // namespace

// Holds the task lock throughout, so an apply during the check is refused. The state mutex is
// released during the download, so page requests don't wait for the network.
Result<Manifest> update_check_job(UpdaterState state) {
  auto task = state.task_lock().try_lock();
  if (!task.owns_lock()) return make_error(std::string(task_busy_text));
  {
    // The old manifest is dropped first, so after a failed check update_apply asks for a new check
    // instead of using outdated data.
    auto guard = state.inner().lock();
    if (!guard) return guard.error();
    (**guard)->manifest.reset();
  }

  auto manifest = fetch_manifest(state.config());
  if (!manifest) return manifest.error();

  auto guard = state.inner().lock();
  if (!guard) return guard.error();
  UpdaterInner& inner = **guard.value();
  DiskState& disk = inner.state;
  if (disk.staged) {
    // A staged 26.3.0 survives only if the manifest offers 26.3.0 with the same digest. When it
    // has nothing for this platform, a staged bundle stays only if no digest was recorded.
    const Artifact* artifact = lookup_platform_entry(*manifest);
    bool keep = artifact ? (*disk.staged == manifest->res_version && disk.staged_sha256 == lower_hex(artifact->sha256))
                         : !disk.staged_sha256.has_value();
    if (!keep) {
      DiskState before = disk;
      disk.staged.reset();
      disk.staged_sha256.reset();
      // If saving fails, memory returns to what it was and the new manifest is not kept.
      if (auto saved = save_disk_state(inner.root, disk); !saved) {
        disk = std::move(before);
        return saved.error();
      }
    }
  }
  // Kept last, once a stale staged bundle is gone from memory and disk.
  inner.manifest = *manifest;
  return manifest;
}

void update_check(UpdaterState& state, platform::Completion<platform::Json> done) {
  // The job captures its own copy of `state`, so it doesn't rely on the caller's reference.
  run_update_job(std::move(done), [state]() -> Result<platform::Json> {
    auto manifest = update_check_job(state);
    if (!manifest) return manifest.error();
    return platform::Json(to_ordered_json(*manifest));
  });
}

}  // namespace quorvin::updater
