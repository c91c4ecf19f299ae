/*
 * Measures or empties the attachment cache with one walker that runs in two modes. It goes from
 * the root through account directories to the per-file directories, adding up sizes or deleting,
 * and carries on past failures while remembering the first. The two app-level functions resolve
 * their directories first, then do the locking and disk work in a blocking job and wait for its
 * answer. Clearing holds the registry lock and the cache lock together, and ends downloads before
 * it touches the tree.
 */
#include "files/cache_clearing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "files/attachment_cache.hpp"
#include "files/clipboard_commands.hpp"
#include "files/downloads.hpp"
#include "platform/runtime.hpp"

namespace quorvin::files {
namespace {

// An entry that could not be examined also counts as missing; the reason, if it matters, has gone
// to note().
enum class Kind { missing, link, directory, other };

struct Entry {
  Kind kind = Kind::missing;
  std::uint64_t size = 0;
};

// Holds the total and first error of a single run, so a new object is needed for another walk.
class Walk {
 public:
  explicit Walk(WalkMode mode) : m_mode(mode) {}

  Result<std::uint64_t> run(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator accounts(root, error);
    if (error == std::errc::no_such_file_or_directory) return std::uint64_t{0};
    if (error) return make_error(error.message());
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is picked up by note() below.
    for (; accounts != fs::directory_iterator(); accounts.increment(error)) {
      const auto account = accounts->path();
      if (entry(account).kind != Kind::directory) continue;
      // The current tombstones live here, in subdirectories that walk_account would delete as if
      // they were cached files.
      if (m_mode == WalkMode::clear && account.filename() == "attachment-deletions") continue;
      walk_account(account);
    }
    note(error);
    // An error takes precedence over the total, so a partial sum is never returned as the size.
    if (m_first_error) return make_error(*m_first_error);
    return m_total;
  }

 private:
  // Reads the entry itself, never what a link points at.
  Entry entry(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      note(std::error_code(errno, std::generic_category()));
      return {};
    }
    if (S_ISLNK(info.st_mode)) return {Kind::link, 0};
    if (S_ISDIR(info.st_mode)) return {Kind::directory, 0};
    return {Kind::other, static_cast<std::uint64_t>(info.st_size)};
  }

  void walk_account(const fs::path& account) {
    std::error_code error;
    fs::directory_iterator files(account, error);
    for (; !error && files != fs::directory_iterator(); files.increment(error)) {
      const auto path = files->path();
      auto found = entry(path);
      if (found.kind == Kind::directory) {
        if (m_mode == WalkMode::count) {
          count_content(path / "content");
        } else {
          std::error_code removed;
          // remove_all deletes a link inside the tree without touching its target.
          fs::remove_all(path, removed);
          note(removed);
        }
      } else if (found.kind == Kind::other && m_mode == WalkMode::clear && path.extension() == ".deleted") {
        convert_legacy_tombstone(path);
      }
    }
    note(error);
  }

  void count_content(const fs::path& content) {
    if (entry(content).kind != Kind::directory) return;
    std::error_code error;
    fs::directory_iterator files(content, error);
    for (; !error && files != fs::directory_iterator(); files.increment(error)) {
      auto found = entry(files->path());
      if (found.kind != Kind::other) continue;
      // Stops at the maximum instead of wrapping: with a total 5 below it, a file of 10 bytes
      // gives the maximum, not 4.
      m_total = found.size > std::numeric_limits<std::uint64_t>::max() - m_total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : m_total + found.size;
    }
    note(error);
  }

  // R/U/F.deleted becomes R/attachment-deletions/U/F.deleted; kept when that cannot be written.
  void convert_legacy_tombstone(const fs::path& legacy) {
    auto dir = legacy.parent_path() / legacy.stem();
    if (auto written = write_deletion_marker(dir); !written) {
      if (!m_first_error) m_first_error = written.message();
      return;
    }
    // The old marker goes only after the new one is written, so a failure in between leaves two
    // markers rather than none.
    std::error_code removed;
    fs::remove(legacy, removed);
    note(removed);
  }

  // Vanished entries are no failure; the first other failure is kept, later ones dropped.
  void note(const std::error_code& error) {
    if (!error || error == std::errc::no_such_file_or_directory) return;
    if (!m_first_error) m_first_error = error.message();
  }

  WalkMode m_mode;
  std::uint64_t m_total = 0;
  std::optional<std::string> m_first_error;
};

// Runs `job` on the blocking pool; a job that does not complete answers why.
template <class R, class Job>
R run_job(Job job) {
  auto handle = platform::spawn_blocking_job(std::move(job));
  auto joined = platform::blocking_job_join(handle);
  if (auto* failure = std::get_if<platform::JobError>(&joined)) return make_error(failure->display());
  // This is the job's own result, which may itself be an error; the branch above covers a job that
  // gave none.
  return std::move(std::get<0>(joined));
}

}  // namespace

Result<std::uint64_t> walk_attachment_cache(const fs::path& root, WalkMode mode) { return Walk(mode).run(root); }

Result<std::uint64_t> attachment_cache_size(platform::App& app) {
  auto root = attachments_root(app);
  return run_job<Result<std::uint64_t>>([root]() -> Result<std::uint64_t> {
    auto tree = attachment_cache_lock().lock();
    if (!tree) return tree.error();
    if (!root) return root.error();
    return walk_attachment_cache(*root, WalkMode::count);
  });
}

Result<void> clear_attachment_cache(platform::App& app) {
  auto root = attachments_root(app);
  auto local = app.app_local_data_dir();
  return run_job<Result<void>>([root, local]() -> Result<void> {
    // Code that needs both locks has to take the registry first as well, or two threads could each
    // wait for the other.
    auto registry = download_registry().lock();
    if (!registry) return registry.error();
    auto tree = attachment_cache_lock().lock();
    if (!tree) return tree.error();
    cache_generation().fetch_add(1);
    // Dropping each task closes and deletes its temporary file.
    (***registry).clear();
    // Checked this late so that downloads end and the generation advances even when the root is
    // unknown.
    if (!root) return root.error();
    auto walked = walk_attachment_cache(*root, WalkMode::clear);
    // Clipboard copies are decrypted attachments too: the clearing takes them along, also the
    // one a paste could still ask for.
    auto copies = local ? remove_clipboard_copies(*local / "clipboard") : Result<void>(success());
    // The copies have been dealt with by now even if the walk failed; when both fail, the walk's
    // error is the one reported.
    if (!walked) return walked.error();
    return copies;
  });
}

}  // namespace quorvin::files
