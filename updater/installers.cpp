// Program installers: the selection for this platform, the verified download into the bundle
// tree, and the hand-off of a verified file to the desktop's default handler.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <vector>

#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "updater/fs_util.hpp"
#include "updater/update_commands.hpp"
#include "updater/update_jobs.hpp"

namespace quorvin::updater {
namespace {

namespace fs = std::filesystem;

// 2 GiB; a size equal to the limit is still accepted.
constexpr std::uint64_t max_installer_size = 2'147'483'648;
constexpr std::size_t read_buffer_size = 64 * 1024;
// The one installer format of this platform.
constexpr std::string_view installer_format = "deb";

// The state lock ends with this call, so the jobs download, hash and open files without holding
// it.
Result<InstallerSelection> select_locked(UpdaterState& state) {
  auto guard = state.inner().lock();
  if (!guard) return guard.error();
  return select_installer(**guard.value());
}

// Only the newest verified installer is kept: files of older selections go.
void remove_other_installers(const fs::path& keep) {
  std::error_code error;
  // Cleaning up is best effort: a folder that cannot be listed or a file that cannot be removed
  // does not fail the download that has just succeeded.
  fs::directory_iterator entries(keep.parent_path(), error);
  if (error) return;
  for (const auto& entry : entries) {
    // Names starting with ".tmp" are left alone, and so is what is not a regular file itself:
    // symlink_status does not follow links, so a link stays too.
    if (entry.path() == keep || entry.path().filename().string().starts_with(".tmp")) continue;
    std::error_code kind_error;
    if (!fs::is_regular_file(fs::symlink_status(entry.path(), kind_error))) continue;
    std::error_code ignored;
    fs::remove(entry.path(), ignored);
  }
}

}  // namespace

// Turns the manifest's entry for this platform into a checked selection, refusing a version that
// is not strictly newer than the running program. It reads shared state, so the caller must hold
// the state lock, as select_locked does.
Result<InstallerSelection> select_installer(const UpdaterInner& inner) {
  if (!inner.manifest) return make_error("请先检查更新");
  auto it = inner.manifest->installers.find(std::string(platform_key));
  if (it == inner.manifest->installers.end()) return make_error("当前平台的安装包尚未发布，请联系管理员");
  const Artifact& artifact = it->second;
  auto offered = parse_version(artifact.app_version);
  if (!offered) return offered.error();
  static const Version app = parse_version(APP_VERSION).value();
  if (!(*offered > app)) return make_error("当前平台暂无更高版本的安装包");
  auto url = check_update_url(artifact.url);
  if (!url) return url.error();
  std::string format = artifact.format;
  // A format given in the manifest wins; otherwise the text after the last dot of the URL path is
  // used, so "/files/app-2.1.deb" gives "deb". The comparison below is case-sensitive: "DEB" is
  // refused.
  if (format.empty()) {
    const std::string& path = url->path;
    auto dot = path.rfind('.');
    format = dot == std::string::npos ? path : path.substr(dot + 1);
  }
  if (format != installer_format) return make_error("当前平台不支持此安装包格式");
  if (artifact.size < 1 || artifact.size > max_installer_size) return make_error("安装包大小超限");
  // The digest is part of the name, so a rebuilt installer with the same version gets a file of
  // its own. lower_hex keeps the name the same whichever case the manifest uses.
  fs::path destination =
      installers_dir(inner.root) / (artifact.app_version + "-" + lower_hex(artifact.sha256) + "." + format);
  return InstallerSelection{artifact, format, std::move(destination)};
}

// Compares the size first, which spares hashing a file that cannot match. Size and content are
// read through one descriptor, so both belong to the same file even if the path is replaced
// meanwhile.
Result<void> verify_installer(const fs::path& path, const InstallerSelection& selection) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return make_error(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return make_error(os_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) != selection.artifact.size)
    return make_error("安装包大小校验失败，请重新下载");
  platform::Sha256 hash;
  std::vector<std::uint8_t> buffer(read_buffer_size);
  while (true) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (got == 0) break;
    hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  if (platform::hex_lower(hash.finalize()) != lower_hex(selection.artifact.sha256))
    return make_error("安装包 SHA-256 校验失败，请重新下载");
  return success();
}

Result<void> update_download_installer_job(UpdaterState state, platform::Channel on_progress) {
  auto task = state.task_lock().try_lock();
  if (!task.owns_lock()) return make_error(std::string(task_busy_text));
  auto selection = select_locked(state);
  if (!selection) return selection.error();
  const UpdaterConfig& config = state.config();
  const std::uint64_t total_bytes = selection->artifact.size;

  send_update_progress(on_progress, "downloading", 0, total_bytes);
  // A file that already verifies ends the job without a download. One that is damaged or
  // incomplete fails the check and falls through to a fresh download.
  if (regular_file_exists(selection->destination) && verify_installer(selection->destination, *selection)) {
    send_update_progress(on_progress, "ready", total_bytes, total_bytes);
    return success();
  }

  const fs::path dir = selection->destination.parent_path();
  if (dir.empty()) return make_error("安装包目录无效");
  std::error_code created;
  fs::create_directories(dir, created);
  if (created) return make_error(os_error_text(created.value()));
  // Placed in the destination's folder so that the commit stays within one file system.
  auto temp = platform::TempFile::create_in(dir);
  if (!temp) return temp.error();

  // No running hash is passed, because verify_installer reads the finished file back and checks
  // its size and digest.
  auto downloaded = download_artifact(config, selection->artifact.url, *temp, total_bytes, on_progress, nullptr);
  if (!downloaded) return downloaded.error();
  const std::uint64_t received = *downloaded;

  send_update_progress(on_progress, "verifying", received, total_bytes);
  if (auto synced = temp->sync(); !synced) return synced;
  if (auto verified = verify_installer(temp->path(), *selection); !verified) return verified;
  if (auto committed = temp->commit(selection->destination); !committed)
    return make_error("failed to persist temporary file: " + committed.message());
  // Runs only after the commit, so a failed download or check leaves the older installers in
  // place.
  remove_other_installers(selection->destination);
  send_update_progress(on_progress, "ready", received, total_bytes);
  return success();
}

// The selection is made anew from the present manifest and the file is verified again right before
// the hand-off, as it may have changed since its download. Nothing is downloaded here: a missing
// file is an error.
Result<void> update_open_installer_job(UpdaterState state, std::function<Result<void>(const fs::path&)> open) {
  auto task = state.task_lock().try_lock();
  if (!task.owns_lock()) return make_error(std::string(task_busy_text));
  auto selection = select_locked(state);
  if (!selection) return selection.error();
  if (auto verified = verify_installer(selection->destination, *selection); !verified) return verified;
  return open(selection->destination);
}

Result<void> update_open_installer(platform::App& app, UpdaterState& state) {
  return run_update_job([state, &app] {
    // The desktop's default handler for the file's type, through the application's opener:
    // no shell and no program named. The job waits for the hand-off, not for the installer.
    return update_open_installer_job(state, [&app](const fs::path& path) -> Result<void> {
      // Shared with the callback, which may still be inside set_value when the waiting side wakes
      // up and returns; a promise on this stack could be destroyed under it.
      auto opened = std::make_shared<std::promise<Result<void>>>();
      auto answer = opened->get_future();
      app.opener_open_path(path, [opened](Result<void> result) { opened->set_value(std::move(result)); });
      // Blocks until the opener calls back, so this must not run on a thread that the callback
      // itself needs.
      return answer.get();
    });
  });
}

void update_download_installer(UpdaterState& state, platform::Channel on_progress, platform::Completion<void> done) {
  run_update_job(std::move(done),
                 [state, on_progress]() mutable { return update_download_installer_job(state, on_progress); });
}

void update_open_installer_command(platform::App& app, UpdaterState& state, platform::Completion<void> done) {
  // The job holds app by reference, so app must outlive it; state is captured as a copy.
  run_update_job(std::move(done), [&app, state]() mutable { return update_open_installer(app, state); });
}

}  // namespace quorvin::updater
