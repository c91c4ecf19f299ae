/*
 * Lays out the bundle tree on disk, checks unpacked bundles and keeps the state record in step
 * with memory. The state file is replaced whole through a temporary file, and a rollback edits the
 * state in memory first and restores it when saving fails.
 */
#include "updater/updater_state.hpp"

#include "platform/app.hpp"
#include "platform/paths.hpp"
#include "updater/fs_util.hpp"

namespace quorvin::updater {
namespace {

constexpr std::string_view invalid_bundle_text = "资源包结构或兼容性无效";

}  // namespace

std::filesystem::path bundle_root(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "updates" / std::string(update_environment);
}
std::filesystem::path state_file(const std::filesystem::path& root) { return root / "state.json"; }
std::filesystem::path versions_dir(const std::filesystem::path& root) { return root / "versions"; }
std::filesystem::path bundle_dir(const std::filesystem::path& root, std::string_view version) {
  return versions_dir(root) / std::string(version);
}
std::filesystem::path installers_dir(const std::filesystem::path& root) { return root / "installers"; }

// The temporary file is created in the root itself, so the commit is a rename within one folder.
// Any error returned before the commit leaves the existing state.json as it was.
Result<void> save_disk_state(const std::filesystem::path& root, const DiskState& state) {
  auto temp = platform::TempFile::create_in(root);
  if (!temp) return temp.error();
  if (auto wrote = temp->write_all(write_json(state)); !wrote) return wrote;
  // The data must be on the disk before the rename, or a power loss could leave the new name over
  // incomplete contents.
  if (auto synced = temp->sync(); !synced) return synced;
  if (auto committed = temp->commit(state_file(root)); !committed)
    return make_error("failed to persist temporary file: " + committed.message());
  // The rename itself must reach the disk, or a power loss can bring back the old state. The
  // file is replaced by now, so a failure here cannot be undone and memory keeps the new state.
  (void)sync_directory(root);
  return success();
}

Result<void> validate_bundle(const std::filesystem::path& dir, std::string_view version) {
  auto bytes = read_file(dir / "release.json");
  if (!bytes) return bytes.error();
  auto metadata = read_metadata(*bytes);
  if (!metadata) return metadata.error();
  // The version inside the bundle must equal the one asked for, so a folder holding another
  // version's files is refused.
  if (metadata->schema_version == 1 && metadata->res_version == version && regular_file_exists(dir / "index.html"))
    return success();
  return make_error(std::string(invalid_bundle_text));
}

std::optional<std::string> start_warning(const UpdaterState& state) {
  auto guard = state.inner().lock();
  if (!guard) return std::nullopt;
  return (**guard.value()).start_warning;
}

// Takes no lock itself. With current B and previous A, B joins the failed list, A becomes current
// and previous is emptied; a further rollback would leave no current, which means the built-in
// interface. The staged record is not touched.
Result<void> rollback_update(UpdaterInner& inner) {
  DiskState before = inner.state;
  DiskState& state = inner.state;
  if (state.current) state.failed.push_back(*state.current);
  state.current = state.previous;
  state.previous.reset();
  state.pending = false;
  if (auto saved = save_disk_state(inner.root, state); !saved) {
    // Puts the old state back so that memory does not run ahead of the file.
    inner.state = std::move(before);
    return saved;
  }
  return success();
}

}  // namespace quorvin::updater
