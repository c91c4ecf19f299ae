// Downloading the interface bundle the accepted manifest offers: streamed to a temporary
// archive and hashed on the way, verified, unpacked under strict limits into a temporary
// folder, checked as a bundle, moved into place and recorded as staged.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "platform/zip_reader.hpp"
#include "updater/fs_util.hpp"
#include "updater/update_commands.hpp"
#include "updater/update_jobs.hpp"

namespace quorvin::updater {
namespace {

namespace fs = std::filesystem;

// 256 MiB for the archive and 768 MiB for the sum of the declared entry sizes; a value equal to
// its limit still passes.
constexpr std::uint64_t max_archive_size = 268'435'456;
constexpr std::uint64_t max_entries = 20'000;
constexpr std::uint64_t max_unpacked_size = 805'306'368;
constexpr std::size_t read_buffer_size = 64 * 1024;

// A folder ".tmp" + 6 random characters, removed with its contents unless kept.
class TempDir {
 public:
  // mkdir creates one level only, so the parent must exist already. A taken name is retried with a
  // new random one, up to 64 times; another error ends the loop at once.
  static Result<TempDir> create_in(const fs::path& parent) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      auto path = parent / (".tmp" + platform::random_alphanumeric(6));
      if (::mkdir(path.c_str(), 0700) == 0) return TempDir(std::move(path));
      if (errno != EEXIST) return make_error(os_error_text(errno));
    }
    return make_error(os_error_text(EEXIST));
  }
  // The moved-from object is marked as kept, so that its destructor removes nothing while the new
  // object still uses the folder.
  TempDir(TempDir&& other) noexcept : m_path(std::move(other.m_path)), m_kept(other.m_kept) { other.m_kept = true; }
  ~TempDir() {
    if (m_kept) return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }
  void keep() { m_kept = true; }

 private:
  explicit TempDir(fs::path path) : m_path(std::move(path)) {}
  fs::path m_path;
  bool m_kept = false;
};

// A write may take fewer bytes than asked: with 65536 requested and 40000 taken, the loop goes on
// with the remaining 25536.
Result<void> write_fd(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return success();
}

Result<void> create_dirs(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return make_error(os_error_text(error.value()));
  return success();
}

// O_EXCL makes a second entry of the same name fail with EEXIST instead of overwriting the first.
// The caller has already held the declared size to max_unpacked_size, so adding 1 to it cannot
// wrap.
Result<void> unpack_entry(platform::ZipEntry& entry, const fs::path& output, std::vector<std::uint8_t>& buffer) {
  platform::UniqueFd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) return make_error(os_error_text(errno));
  // At most the declared size + 1 bytes: an entry longer than declared is caught, not unpacked.
  const std::uint64_t bound = entry.size() + 1;
  std::uint64_t copied = 0;
  // A declared size of 70000 gives a bound of 70001: a full first read of 65536 leaves a request
  // for 4465. An entry that ends early leaves copied too small, a longer one brings it to 70001,
  // and both fail the comparison below.
  while (copied < bound) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bound - copied));
    auto got = entry.read(std::span(buffer.data(), want));
    if (!got) return got.error();
    if (*got == 0) break;
    if (auto wrote = write_fd(file.get(), buffer.data(), *got); !wrote) return wrote;
    copied += *got;
  }
  if (copied != entry.size()) return make_error("解压文件大小不匹配");
  // On the disk before the bundle can be recorded as staged: a power loss after the state's
  // save must not leave a recorded bundle of empty files.
  if (::fsync(file.get()) != 0) return make_error(os_error_text(errno));
  if (int error = file.close(); error != 0) return make_error(os_error_text(error));
  return success();
}

// Flushes every folder of an unpacked tree, so that the names of its files survive a power loss.
Result<void> sync_tree(const fs::path& dir) {
  if (auto synced = sync_directory(dir); !synced) return synced;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    // is_directory follows links, hence the second test: a link to a folder is skipped, which
    // keeps the flush inside the tree.
    if (!it->is_directory(error) || it->is_symlink(error)) continue;
    if (auto synced = sync_directory(it->path()); !synced) return synced;
  }
  if (error) return make_error(os_error_text(error.value()));
  return success();
}

// Unpacks the archive into `dir` entry by entry, in the order of the central directory.
Result<void> unpack_archive(const fs::path& archive_path, const fs::path& dir) {
  auto archive = platform::ZipArchive::open(archive_path);
  if (!archive) return archive.error();
  const std::uint64_t count = archive->entry_count();
  if (count > max_entries) return make_error("资源包文件数量过多");

  std::vector<std::uint8_t> buffer(read_buffer_size);
  std::uint64_t unpacked = 0;
  fs::path last_parent;
  for (std::uint64_t index = 0; index < count; ++index) {
    auto entry = archive->entry(index);
    if (!entry) return entry.error();
    auto relative = platform::zip_enclosed_name(entry->name());
    if (!relative) return make_error("资源包路径越界");
    if (entry->name().find_first_of("\\:") != std::string::npos) return make_error("资源包包含危险路径或链接");
    // The top four bits of a Unix mode hold the file type, and 0xA000 is a symbolic link: 0xA1FF &
    // 0xF000 gives 0xA000. An entry without a Unix mode passes this test.
    if (auto mode = entry->unix_mode(); mode && (*mode & 0xF000) == 0xA000) return make_error("资源包包含危险路径或链接");
    // Tested by subtraction, so the sum below cannot wrap around and slip under the limit. The
    // total counts declared sizes, which unpack_entry then enforces for each file.
    if (entry->size() > UINT64_MAX - unpacked) return make_error("资源包体积溢出");
    unpacked += entry->size();
    if (unpacked > max_unpacked_size) return make_error("资源包解压体积超限");

    const fs::path output = dir / *relative;
    if (entry->is_dir()) {
      if (auto created = create_dirs(output); !created) return created;
      continue;
    }
    fs::path parent = output.parent_path();
    if (parent.empty()) return make_error("无效资源目录");
    // Remembering the last parent saves repeated calls for a run of files in one folder. Parents
    // are created here because an archive need not list its folders.
    if (parent != last_parent) {
      if (auto created = create_dirs(parent); !created) return created;
      last_parent = parent;
    }
    if (auto written = unpack_entry(*entry, output, buffer); !written) return written;
  }
  return success();
}

struct DownloadPlan {
  Manifest manifest;
  Artifact artifact;
  fs::path root;
};

// Decides under the state lock whether a download is due, then returns a plan so that the network
// work runs without the lock. The offered version must be strictly newer than the current one, or
// than the built-in one when there is no current bundle.
Result<DownloadPlan> download_preconditions(UpdaterState& state) {
  auto guard = state.inner().lock();
  if (!guard) return guard.error();
  const UpdaterInner& inner = **guard.value();
  if (!inner.manifest) return make_error("请先检查更新");
  Manifest manifest = *inner.manifest;
  const DiskState& disk = inner.state;
  if (disk.pending) return make_error("当前更新尚未确认健康");
  if (auto gate = check_app_version_gate(manifest); !gate) return gate.error();
  if (std::find(disk.failed.begin(), disk.failed.end(), manifest.res_version) != disk.failed.end())
    return make_error("此资源版本曾启动失败，请等待修复版本");
  auto offered = parse_version(manifest.res_version);
  if (!offered) return offered.error();
  auto served = parse_version(disk.current ? std::string_view(*disk.current) : BUILTIN_RES_VERSION);
  if (!served) return served.error();
  if (!(*offered > *served)) return make_error("无需更新资源");
  DownloadPlan plan{std::move(manifest), {}, inner.root};
  return plan;
}

// Moves the unpacked bundle into R/versions/<version> and records it as staged.
Result<void> stage_bundle(UpdaterState& state, TempDir& unpacked, const std::string& version,
                          const std::string& digest) {
  // The lock is held to the end, so the folder and its record change together for others that take
  // it. The state was unlocked during the unpacking, so current and previous are examined afresh.
  auto guard = state.inner().lock();
  if (!guard) return guard.error();
  UpdaterInner& inner = **guard.value();
  DiskState& disk = inner.state;
  const fs::path target = bundle_dir(inner.root, version);
  std::error_code error;
  if (fs::exists(fs::symlink_status(target, error))) {
    if (version == disk.current || version == disk.previous) return make_error("资源版本正在使用");
    if (version == disk.staged) {
      // The staged record is cleared and saved before its folder is deleted: a stop between the
      // two leaves an unrecorded folder, not a record of a missing bundle. If the save fails, the
      // state in memory is restored and the folder stays.
      DiskState before = disk;
      disk.staged.reset();
      disk.staged_sha256.reset();
      if (auto saved = save_disk_state(inner.root, disk); !saved) {
        disk = std::move(before);
        return saved;
      }
    }
    fs::remove_all(target, error);
    if (error) return make_error(os_error_text(error.value()));
  }
  // If the rename fails, the TempDir still owns the folder and removes it; keep ends that
  // ownership only after success.
  if (::rename(unpacked.path().c_str(), target.c_str()) != 0) return make_error(os_error_text(errno));
  unpacked.keep();
  // The folder's new name reaches the disk before the state that refers to it.
  if (auto synced = sync_directory(versions_dir(inner.root)); !synced) return synced;

  // A failed save restores the state in memory. The moved folder then stays without a record, and
  // a later staging of the same version deletes it above.
  DiskState before = disk;
  disk.staged_sha256 = digest;
  disk.staged = version;
  if (auto saved = save_disk_state(inner.root, disk); !saved) {
    disk = std::move(before);
    return saved;
  }
  return success();
}

}  // namespace

Result<void> update_download_job(UpdaterState state, platform::Channel on_progress) {
  // Held until the job returns. try_lock makes a second job fail at once with the busy text
  // instead of queueing behind the first.
  auto task = state.task_lock().try_lock();
  if (!task.owns_lock()) return make_error(std::string(task_busy_text));
  auto plan = download_preconditions(state);
  if (!plan) return plan.error();
  const UpdaterConfig& config = state.config();

  const Artifact* found = lookup_platform_entry(plan->manifest);
  if (!found) return make_error("当前平台暂无资源包");
  const Artifact artifact = *found;
  if (artifact.size < 1 || artifact.size > max_archive_size || artifact.sha256.size() != 64)
    return make_error("资源包大小或校验信息无效");
  const std::uint64_t total_bytes = artifact.size;

  send_update_progress(on_progress, "downloading", 0, total_bytes);
  auto archive = platform::TempFile::create_in(plan->root);
  if (!archive) return archive.error();
  platform::Sha256 hash;
  auto downloaded = download_artifact(config, artifact.url, *archive, total_bytes, on_progress, &hash);
  if (!downloaded) return downloaded.error();
  const std::uint64_t received = *downloaded;

  send_update_progress(on_progress, "verifying", received, total_bytes);
  const std::string digest = platform::hex_lower(hash.finalize());
  // Both the byte count and the digest must match before unpacking starts. lower_hex lets a
  // manifest digest written in capitals match.
  if (received != total_bytes || digest != lower_hex(artifact.sha256)) return make_error("资源包 SHA-256 校验失败");
  if (auto synced = archive->sync(); !synced) return synced;
  send_update_progress(on_progress, "extracting", received, total_bytes);

  if (auto staged = stage_bundle_archive(state, archive->path(), plan->manifest.res_version, digest); !staged)
    return staged;
  send_update_progress(on_progress, "ready", received, total_bytes);
  return success();
}

Result<void> stage_bundle_archive(UpdaterState& state, const fs::path& archive, const std::string& version,
                                  const std::string& digest) {
  fs::path root;
  {
    // The lock covers only the copy of root; it is released before the slow unpacking and before
    // stage_bundle takes it again.
    auto guard = state.inner().lock();
    if (!guard) return guard.error();
    root = (**guard.value()).root;
  }
  // Created in the versions folder, next to its final place, so the rename does not cross file
  // systems. An early return below destroys the TempDir and the partial tree with it.
  auto unpacked = TempDir::create_in(versions_dir(root));
  if (!unpacked) return unpacked.error();
  if (auto done = unpack_archive(archive, unpacked->path()); !done) return done;
  if (auto valid = validate_bundle(unpacked->path(), version); !valid) return valid;
  if (auto synced = sync_tree(unpacked->path()); !synced) return synced;
  return stage_bundle(state, *unpacked, version, digest);
}

void update_download(UpdaterState& state, platform::Channel on_progress, platform::Completion<void> done) {
  run_update_job(std::move(done), [state, on_progress]() mutable { return update_download_job(state, on_progress); });
}

}  // namespace quorvin::updater
