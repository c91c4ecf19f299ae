#include "updater/updates.hpp"

#include <system_error>

#include "platform/paths.hpp"
#include "updater/fs_util.hpp"

namespace quorvin::updater {
namespace {

// A version text may only name a bundle directory once it parses; anything else is never
// joined to a path.
bool servable_version(const std::optional<std::string>& version, const std::filesystem::path& root,
                      std::optional<Version> minimum) {
  if (!version) return false;
  auto parsed = parse_version(*version);
  if (!parsed) return false;
  if (minimum && *parsed < *minimum) return false;
  return validate_bundle(bundle_dir(root, *version), *version).ok();
}

// Removes every entry named ".tmp…" of `dir` (a link itself, never what it points to).
void remove_temporaries(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return;
  for (const auto& entry : entries) {
    if (!entry.path().filename().string().starts_with(".tmp")) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

Result<std::shared_ptr<UpdaterState>> init_updates(platform::App& app) {
  auto app_data_dir = app.app_data_dir();
  if (!app_data_dir) return app_data_dir.error();
  return init_updates_in(*app_data_dir);
}

Result<std::shared_ptr<UpdaterState>> init_updates_in(const std::filesystem::path& app_data_dir) {
  return init_updates_in(app_data_dir, program_update_config());
}

Result<std::shared_ptr<UpdaterState>> init_updates_in(const std::filesystem::path& app_data_dir, UpdaterConfig config) {
  const auto root = bundle_root(app_data_dir);
  if (auto created = platform::create_private_dir_all(versions_dir(root)); !created) return created.error();
  // Archives, unpack folders and installers of an interrupted run; only one instance runs.
  remove_temporaries(root);
  remove_temporaries(versions_dir(root));
  remove_temporaries(installers_dir(root));

  UpdaterInner inner{.root = root, .state = {}, .manifest = std::nullopt};
  auto bytes = read_file_if_exists(state_file(root));
  if (!bytes) return bytes.error();
  if (bytes->has_value()) {
    // An unreadable record is replaced by the default state, overwritten by the save below.
    if (auto read = read_disk_state(**bytes)) inner.state = std::move(*read);
  }

  DiskState& state = inner.state;
  if (state.pending) {
    // A rollback that cannot be saved still turns away from the unconfirmed version: the
    // save below tries again and, failing, serves the built-in interface.
    if (auto rolled_back = rollback_update(inner); !rolled_back) {
      if (state.current) state.failed.push_back(*state.current);
      state.current = state.previous;
      state.previous.reset();
      state.pending = false;
    }
  }

  static const Version builtin = parse_version(BUILTIN_RES_VERSION).value();
  if (state.current && !servable_version(state.current, root, builtin)) {
    state.current.reset();
    state.previous.reset();
  }
  if (state.staged && !(state.staged_sha256 && servable_version(state.staged, root, std::nullopt))) {
    state.staged.reset();
    state.staged_sha256.reset();
  }

  // A disk that is full or read-only must not stop the start: the state is saved only when
  // the file does not hold these bytes already, and a failed save serves the built-in
  // interface, whose page says so.
  const bool unchanged = bytes->has_value() && **bytes == write_json(state);
  if (!unchanged) {
    if (auto saved = save_disk_state(root, state); !saved) {
      platform::eprint("无法保存更新状态：" + saved.message());
      state.current.reset();
      state.previous.reset();
      state.pending = false;
      inner.start_warning = "无法保存更新状态（" + saved.message() + "），本次使用内置界面。请检查磁盘空间和数据文件夹的权限。";
    }
  }

  return std::make_shared<UpdaterState>(std::make_shared<StateMutex>(std::move(inner)),
                                        std::make_shared<UpdateTaskLock>(),
                                        std::make_shared<const UpdaterConfig>(std::move(config)));
}

}  // namespace quorvin::updater
