#pragma once
// The updater's shared state, the bundle tree on disk and the helpers every update operation
// shares. Lock order: the update-task lock (always try-locked) before the state mutex; the
// state mutex is never held while the network is used.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "updater/update_config.hpp"
#include "updater/update_records.hpp"
#include "updater/versions.hpp"

namespace quorvin::updater {

// The bundle tree below R = <application-data directory>/updates/production.
std::filesystem::path bundle_root(const std::filesystem::path& app_data_dir);
std::filesystem::path state_file(const std::filesystem::path& root);
std::filesystem::path versions_dir(const std::filesystem::path& root);
/// R/versions/<version>. `version` must be a parsed version text.
std::filesystem::path bundle_dir(const std::filesystem::path& root, std::string_view version);
std::filesystem::path installers_dir(const std::filesystem::path& root);

/// What the state mutex guards.
struct UpdaterInner {
  std::filesystem::path root;
  /// Equal to state.json after every successful change.
  DiskState state;
  /// The manifest of the latest successful check; memory only.
  std::optional<Manifest> manifest;
  /// Set when start-up could not save the state (a full or read-only disk): the built-in
  /// interface is served and the page says why.
  std::optional<std::string> start_warning;
};

/// Guards no data: each update job and `update_apply` try-lock it for their whole run, so
/// at most one update task runs at a time. A plain try-lock that never poisons: a task that
/// fails abnormally releases it on the way out, so updates stay possible without a restart.
class UpdateTaskLock {
 public:
  /// Owns the lock when `owns_lock()` is true; otherwise another update task is running.
  std::unique_lock<std::mutex> try_lock() { return std::unique_lock<std::mutex>(m_mutex, std::try_to_lock); }

 private:
  std::mutex m_mutex;
};

using StateMutex = platform::Poisonable<UpdaterInner>;

/// One per process. Copies share the same state mutex and task lock.
class UpdaterState {
 public:
  UpdaterState(std::shared_ptr<StateMutex> inner, std::shared_ptr<UpdateTaskLock> task_lock,
               std::shared_ptr<const UpdaterConfig> config = std::make_shared<const UpdaterConfig>(program_update_config()))
      : m_inner(std::move(inner)), m_task_lock(std::move(task_lock)), m_config(std::move(config)) {}

  /// The state mutex; `lock()` answers "poisoned lock: another task failed inside" once a
  /// holder has failed inside.
  StateMutex& inner() const { return *m_inner; }
  UpdateTaskLock& task_lock() const { return *m_task_lock; }
  const UpdaterConfig& config() const { return *m_config; }
  /// Watchdogs started and not yet ended.
  std::atomic<int>& watchdogs() const { return *m_watchdogs; }
  /// Sleeps up to `delay`; false when the watchdogs were cancelled meanwhile.
  bool watchdog_sleep(std::chrono::milliseconds delay) const {
    std::unique_lock lock(m_wake->mutex);
    return !m_wake->cv.wait_for(lock, delay, [this] { return m_wake->cancelled; });
  }
  /// Ends every sleeping watchdog without its check (tests, before their application goes).
  void cancel_watchdogs() const {
    {
      std::lock_guard lock(m_wake->mutex);
      m_wake->cancelled = true;
    }
    m_wake->cv.notify_all();
  }

 private:
  std::shared_ptr<StateMutex> m_inner;
  std::shared_ptr<UpdateTaskLock> m_task_lock;
  std::shared_ptr<const UpdaterConfig> m_config;
  std::shared_ptr<std::atomic<int>> m_watchdogs = std::make_shared<std::atomic<int>>(0);
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
  };
  std::shared_ptr<Wake> m_wake = std::make_shared<Wake>();
};

/// The page's text for a start whose state could not be saved, or nullopt.
std::optional<std::string> start_warning(const UpdaterState& state);

/// Writes `state` to root/state.json by atomic replacement. Memory is not touched: a caller
/// that changed its state restores the previous value when this fails. Caller holds the state mutex.
Result<void> save_disk_state(const std::filesystem::path& root, const DiskState& state);

/// Checks that `dir` holds a complete bundle of `version`: release.json with schemaVersion 1
/// and exactly this resVersion, and index.html as a regular file. "资源包结构或兼容性无效" otherwise.
Result<void> validate_bundle(const std::filesystem::path& dir, std::string_view version);

/// Turns the applied, unconfirmed `current` into a failed version and returns to `previous`,
/// then saves. On a failed save the state is restored. Caller holds the state mutex.
Result<void> rollback_update(UpdaterInner& inner);

}  // namespace quorvin::updater
