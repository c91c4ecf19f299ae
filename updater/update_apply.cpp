// Applying a staged bundle, its confirmation, the watchdog that rolls back an unconfirmed one,
// and the status the interface reads.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/completion_job.hpp"
#include "updater/update_commands.hpp"

namespace quorvin::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view reload_script = "window.location.reload()";
constexpr std::size_t kept_failed_versions = 32;

Result<Version> served_version(const DiskState& state) {
  return parse_version(state.current ? std::string_view(*state.current) : BUILTIN_RES_VERSION);
}

// Renames the version directories that nothing refers to aside (".tmp-pruned-…", which a start
// also clears) and answers their new paths; names that are not versions, links and failures are
// left alone. Renames only: the removal of their files runs once the state mutex is released.
std::vector<fs::path> set_aside_unused_versions(const UpdaterInner& inner) {
  std::vector<fs::path> aside;
  const DiskState& state = inner.state;
  std::error_code error;
  fs::directory_iterator entries(versions_dir(inner.root), error);
  if (error) return aside;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!parse_version(name)) continue;
    if (name == state.current || name == state.previous || name == state.staged) continue;
    std::error_code kind_error;
    auto status = fs::symlink_status(entry.path(), kind_error);
    if (kind_error || !fs::is_directory(status)) continue;
    auto target = entry.path().parent_path() / (".tmp-pruned-" + name);
    if (::renameat2(AT_FDCWD, entry.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      aside.push_back(std::move(target));
  }
  return aside;
}

void remove_all_quietly(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace

Result<platform::Json> update_status(UpdaterState& state) {
  auto guard = state.inner().lock();
  if (!guard) return guard.error();
  return to_ordered_json(make_update_status((**guard)->state));
}

Result<void> update_apply(platform::App& app, UpdaterState& state) {
  auto task = state.task_lock().try_lock();
  if (!task.owns_lock()) return make_error("更新任务尚未结束");

  std::string applied;
  {
    auto guard = state.inner().lock();
    if (!guard) return guard.error();
    UpdaterInner& inner = **guard.value();
    DiskState& disk = inner.state;
    if (!disk.staged) return make_error("没有已准备好的更新");
    if (!inner.manifest) return make_error("请先检查更新");
    if (disk.pending) return make_error("当前更新尚未确认健康");
    const Artifact* artifact = lookup_platform_entry(*inner.manifest);
    if (!artifact) return make_error("当前平台暂无资源包");
    if (auto gate = check_app_version_gate(*inner.manifest); !gate) return gate;
    if (*disk.staged != inner.manifest->res_version || !disk.staged_sha256 ||
        *disk.staged_sha256 != lower_hex(artifact->sha256))
      return make_error("更新清单已改变，请重新检查并下载更新");
    if (std::find(disk.failed.begin(), disk.failed.end(), *disk.staged) != disk.failed.end())
      return make_error("不能应用失败版本或降级资源");
    auto staged = parse_version(*disk.staged);
    if (!staged) return staged.error();
    auto base = served_version(disk);
    if (!base) return base.error();
    if (!(*staged > *base)) return make_error("不能应用失败版本或降级资源");
    if (!app.get_webview_window("main")) return make_error("主窗口不存在");
    if (auto valid = validate_bundle(bundle_dir(inner.root, *disk.staged), *disk.staged); !valid) return valid;

    DiskState before = disk;
    disk.previous = disk.current;
    disk.current = disk.staged;
    disk.staged.reset();
    disk.staged_sha256.reset();
    disk.pending = true;
    if (auto saved = save_disk_state(inner.root, disk); !saved) {
      disk = std::move(before);
      return saved;
    }
    applied = *disk.current;
  }
  // From here on every request of the app origin is served from the new bundle.

  for (const auto& window : app.windows()) {
    if (window && window->label() != "main") (void)window->close();
  }
  Result<void> reloaded = make_error("主窗口不存在");
  if (auto main = app.get_webview_window("main")) reloaded = main->eval(std::string(reload_script));

  state.watchdogs().fetch_add(1);
  try {
    std::thread(update_health_watchdog, state, applied, std::ref(app)).detach();
  } catch (const std::system_error& error) {
    // The apply is saved; without a watchdog the next start rolls an unconfirmed bundle back.
    state.watchdogs().fetch_sub(1);
    platform::eprint(std::string("无法启动更新健康检查线程：") + error.what());
  }
  return reloaded;
}

void update_health_watchdog(UpdaterState state, std::string version, platform::App& app) {
  if (!state.watchdog_sleep(state.config().watchdog_delay)) {
    state.watchdogs().fetch_sub(1);
    return;
  }
  bool rolled_back = false;
  {
    auto guard = state.inner().lock();
    if (guard) {
      UpdaterInner& inner = **guard.value();
      if (inner.state.pending && inner.state.current == version) {
        // A failed rollback leaves the state as it was; the next start rolls back.
        rolled_back = rollback_update(inner).ok();
      }
    }
  }
  // The reload is posted after the state mutex is released and not waited for: evaluating
  // from this thread waits for the main thread, which may be waiting for the mutex to serve
  // a page request.
  if (rolled_back) {
    (void)app.run_on_main_thread([&app] {
      // The bundle may have crashed the page until the window gave up: a fresh start there.
      if (auto main = app.get_webview_window("main")) (void)main->restart_at_start();
    });
  }
  state.watchdogs().fetch_sub(1);
}

namespace {

Result<void> confirm_healthy(const std::string& res_version, UpdaterState& state, std::vector<fs::path>& pruned) {
  auto guard = state.inner().lock();
  if (!guard) return guard.error();
  UpdaterInner& inner = **guard.value();
  DiskState& disk = inner.state;
  if (!disk.pending || !disk.current || *disk.current != res_version) return success();

  DiskState before = disk;
  disk.pending = false;
  if (disk.failed.size() > kept_failed_versions)
    disk.failed.erase(disk.failed.begin(), disk.failed.end() - static_cast<std::ptrdiff_t>(kept_failed_versions));
  if (auto saved = save_disk_state(inner.root, disk); !saved) {
    disk = std::move(before);
    return saved;
  }
  pruned = set_aside_unused_versions(inner);
  return success();
}

}  // namespace

Result<void> update_healthy(std::string res_version, UpdaterState& state) {
  std::vector<fs::path> pruned;
  auto confirmed = confirm_healthy(res_version, state, pruned);
  // Every page request waits for the state mutex: thousands of files are removed without it.
  remove_all_quietly(pruned);
  return confirmed;
}

void update_healthy_command(std::string res_version, UpdaterState& state, platform::Completion<void> done) {
  platform::complete_on_blocking_job(std::move(done), [res_version = std::move(res_version), state]() mutable {
    return update_healthy(std::move(res_version), state);
  });
}

}  // namespace quorvin::updater
