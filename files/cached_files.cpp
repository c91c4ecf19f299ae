/*
 * Saves cached attachments to a place the user picks, and also reads, stores, deletes, opens and
 * reveals them. Saving, storing and deleting hold the attachment cache lock while they touch the
 * cache. The save and store commands note the cache generation when they are called and compare it
 * under that lock, so a clearing in between makes them fail instead of acting on old state. A
 * delete leaves a tombstone, which later stores check before writing. A save leaves an export
 * record, which revealing consults before it falls back to the cached file.
 */
#include "files/cached_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "files/attachment_cache.hpp"
#include "files/file_digest.hpp"
#include "files/file_names.hpp"
#include "files/save_location.hpp"
#include "files/saved_copies.hpp"
#include "platform/content_type.hpp"
#include "platform/paths.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::files {
namespace {

constexpr std::size_t copy_buffer_size = 65'536;

// Kept apart because the save reports an unreadable source and a failed write with different
// messages.
enum class PassFailure { read, write };
struct Pass {
  std::uint64_t bytes = 0;
  std::string digest;
};

/// Reads `fd` from its offset through a reader limited to `limit` bytes, feeding the digest
/// and, when given, the copy.
std::variant<Pass, PassFailure> hash_pass(int fd, std::uint64_t limit, std::vector<std::uint8_t>& buffer,
                                          platform::TempFile* copy) {
  FileDigest digest;
  Pass pass;
  // Ends at the limit or at the end of the file, whichever comes first. A short file is no failure
  // here; the caller sees it in the byte count.
  while (pass.bytes < limit) {
    // The minimum is taken in 64 bits before narrowing. With a 65,536 byte buffer and a limit of
    // 100,001, the full reads ask for 65,536 and then 34,465 bytes.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - pass.bytes));
    ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PassFailure::read;
    if (got == 0) break;
    std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(got));
    // The digest and the copy are fed from the same buffer, so the digest describes exactly the
    // bytes handed to the copy, even if the file changes meanwhile.
    digest.update(piece);
    if (copy && !copy->write_all(piece)) return PassFailure::write;
    pass.bytes += static_cast<std::uint64_t>(got);
  }
  pass.digest = digest.text();
  return pass;
}

using SaveStep = std::variant<platform::Json, fs::path>;

Result<SaveStep> null_reply() { return SaveStep(platform::Json(nullptr)); }

// The save up to the reveal: a reply (null, false) or the place of the saved copy.
Result<SaveStep> save_cached_copy(platform::App& app, const std::string& user_id,
                                                                const std::string& file_id, std::uint64_t expected_size,
                                                                const std::string& expected_digest,
                                                                std::uint64_t generation) {
  auto cached = resolve_cached_file(app, user_id, file_id);
  // Before the dialog, a file that cannot be resolved or opened becomes null, and the reason is
  // dropped: the caller's next step is the same in each case.
  if (!cached) return null_reply();
  platform::UniqueFd source(::open(cached->c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return null_reply();
  // One byte past the expected size is enough to expose a longer file: with 10 expected and 12
  // present, the pass counts 11 and the sizes differ. At the largest value the addition would wrap
  // to 0 and nothing would be read, so that value is used as it is.
  const auto limit = expected_size == std::numeric_limits<std::uint64_t>::max() ? expected_size : expected_size + 1;
  std::vector<std::uint8_t> buffer(copy_buffer_size, 0);
  auto checked = hash_pass(source.get(), limit, buffer, nullptr);
  auto* pass = std::get_if<Pass>(&checked);
  if (!pass || pass->bytes != expected_size || pass->digest != expected_digest) return null_reply();
  // The first pass moved the offset and hash_pass reads from wherever it stands; without the
  // rewind the copy would start where the check ended.
  if (::lseek(source.get(), 0, SEEK_SET) != 0) return make_error("无法读取本地文件");

  const auto name = cached->filename().string();
  auto answer = app.dialog_save_file(name);
  // Three outcomes are kept apart: a dialog that failed is an error, a cancelled one is the reply
  // false, and an answer without an absolute path is an error again.
  if (!answer) return make_error("无法选择保存位置");
  if (answer->cancelled) return SaveStep(platform::Json(false));
  if (!answer->path || !answer->path->is_absolute()) return make_error("保存路径无效");
  // Applied before the location check below, so that what is checked, written and recorded is the
  // final path. For a cached report.pdf, the answer "report" becomes "report.pdf".
  auto place = keep_download_extension(*answer->path, name);
  if (!place) return place.error();
  auto dir = file_cache_dir(app, user_id, file_id);
  if (!dir) return dir.error();
  {
    // Taken only after the dialog, so other cache work is not held up while the user decides. What
    // was true before the dialog may have changed, so the generation and the file are checked
    // again under the lock.
    auto tree = attachment_cache_lock().lock();
    if (!tree) return tree.error();
    if (auto same = check_cache_generation(generation); !same) return same.error();
    // Unlike the first lookup, a failure is now reported as an error: the user has already chosen
    // a place and should learn, for instance, that the file was deleted meanwhile.
    if (auto still = resolve_cached_file(app, user_id, file_id); !still) return still.error();
    if (auto allowed = check_save_location(app, *place); !allowed) return allowed.error();
    // The bytes go to a temporary in the destination folder and take the chosen name only at the
    // commit, so the checks in between can still stop the save without touching an existing file
    // there.
    auto copy = platform::TempFile::create_in(place->parent_path());
    if (!copy) return make_error("无法创建保存文件");
    // The bytes come from the file checked before the dialog, not from the path resolved again.
    auto copied = hash_pass(source.get(), limit, buffer, &*copy);
    if (auto* failure = std::get_if<PassFailure>(&copied))
      return make_error(*failure == PassFailure::read ? "无法读取本地文件" : "文件保存失败，请检查磁盘空间和权限");
    // The open file could have been rewritten while the dialog was showing, so the copied bytes
    // are proved too. The digest alone is enough, since it covers the whole copy.
    if (std::get<Pass>(copied).digest != expected_digest) return null_reply();
    // Flushed before the commit, so that the final name does not appear before its data has been
    // written out.
    if (!copy->sync()) return make_error("无法同步保存文件");
    if (!copy->commit(*place)) return make_error("文件保存失败，请检查权限");
    // Written after the commit, so the record names a copy that exists. path_to_reveal reads it
    // later.
    if (!write_export_record(*dir, *place)) return make_error("无法记录保存路径");
  }
  return SaveStep(std::move(place).value());
}

}  // namespace

void save_downloaded_file(platform::App& app, std::string user_id, std::string file_id, std::uint64_t expected_size,
                          std::string expected_digest, platform::Completion<platform::Json> done) {
  // Read before the job is queued, so a clearing is noticed whether it comes while the job waits
  // or while the dialog is open.
  const auto generation = cache_generation().load();
  on_blocking_job(done, "保存操作失败，请重试", [&app, user_id, file_id, expected_size, expected_digest, generation, done] {
    auto place = save_cached_copy(app, user_id, file_id, expected_size, expected_digest, generation);
    if (!place) return done(place.error());
    // Null and false are final replies; only a path goes on to the reveal.
    if (auto* reply = std::get_if<platform::Json>(&*place)) return done(std::move(*reply));
    // Asked once the lock is released; the desktop's answer completes the command.
    app.opener_reveal_in_folder(std::get<fs::path>(*place), [done](Result<void> shown) {
      if (!shown) return done(make_error("文件已保存，但无法打开所在目录"));
      done(platform::Json(true));
    });
  });
}

Result<platform::Bytes> read_downloaded_file(platform::App& app, std::string user_id, std::string file_id,
                                             std::uint64_t start, std::uint64_t end, std::uint64_t expected_size) {
  auto cached = resolve_cached_file(app, user_id, file_id);
  if (!cached) return cached.error();
  platform::UniqueFd fd(::open(cached->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return make_error("无法读取本地文件，请重新下载");
  // The size is taken from the open descriptor, not the path, so it belongs to the same file the
  // bytes are read from.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return make_error("无法读取本地文件大小");
  auto size = static_cast<std::uint64_t>(info.st_size);
  // The range is half open: start equal to end is allowed and gives no bytes, even at the end of
  // the file. The order matters, because end - start would wrap if start were larger. A size other
  // than the expected one means the caller has another version of the file in mind.
  if (end > size || start > end || size != expected_size || end - start > max_cached_read)
    return make_error("文件读取范围无效");
  platform::Bytes bytes(end - start);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::pread(fd.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(start + filled));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file has shrunk since its size was taken. That is an error, so the caller
    // never gets fewer bytes than it asked for.
    if (got <= 0) return make_error("无法读取本地文件");
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

Result<bool> cached_file_exists(platform::App& app, std::string user_id, std::string file_id) {
  return static_cast<bool>(resolve_cached_file(app, user_id, file_id));
}

Result<void> delete_downloaded_file(platform::App& app, std::string user_id, std::string file_id) {
  // Held over both the marking and the removal. A store checks for the tombstone under the same
  // lock, so it either finishes first and is removed here, or finds the tombstone and refuses.
  auto tree = attachment_cache_lock().lock();
  if (!tree) return tree.error();
  auto dir = file_cache_dir(app, user_id, file_id);
  if (!dir) return dir.error();
  // The tombstone first: from here on the file counts as deleted, even if removing fails.
  if (auto marked = write_deletion_marker(*dir); !marked) return marked.error();
  std::error_code error;
  std::filesystem::remove_all(*dir, error);
  // A folder that is already gone counts as removed, so deleting the same file twice succeeds.
  if (error && error != std::errc::no_such_file_or_directory) return make_error(error.message());
  return success();
}

Result<void> store_downloaded_file(platform::App& app, const std::variant<platform::Json, platform::Bytes>& payload,
                                   const platform::HttpHeaders& headers, std::optional<std::uint64_t> generation) {
  std::string values[3];
  const char* names[3] = {"x-quorvin-user", "x-quorvin-file", "x-quorvin-filename"};
  // Headers, name and body are all checked before the lock is taken, so bad input is refused
  // without waiting for other cache work. The order of the names fixes the indexes used below: 0
  // user, 1 file, 2 file name.
  for (int i = 0; i < 3; ++i) {
    auto value = headers.get(names[i]);
    if (!value || !visible_ascii_or_tab(*value)) return make_error("缺少文件信息");
    values[i] = *value;
  }
  // Decoded first and validated afterwards, because "a%2Fb.txt" shows its slash only once decoded.
  auto name = decode_file_name_header(values[2]);
  if (!name) return make_error("文件名编码无效");
  if (auto valid = validate_file_name(*name); !valid) return valid.error();
  const auto* body = std::get_if<platform::Bytes>(&payload);
  if (!body) return make_error("文件数据无效");
  if (body->size() > max_whole_file) return make_error("文件大小超过 1GB 上限");

  auto tree = attachment_cache_lock().lock();
  if (!tree) return tree.error();
  // Without a generation the caller accepts the cache as it is now; the command body below passes
  // one.
  if (generation)
    if (auto same = check_cache_generation(*generation); !same) return same.error();
  auto dir = file_cache_dir(app, values[0], values[1]);
  if (!dir) return dir.error();
  if (is_file_deleted(*dir)) return make_error("文件已删除");
  return store_cached_file(*dir, *name, *body);
}

void store_downloaded_file(platform::App& app, std::variant<platform::Json, platform::Bytes> payload,
                           platform::HttpHeaders headers, platform::Completion<void> done) {
  // A clearing that runs before the job takes the lock wins: the store answers its error.
  const auto generation = cache_generation().load();
  // The payload is moved into the job, since a body can be as large as 1 GiB and the caller's
  // frame is gone by the time the job runs.
  on_blocking_job(done, "文件保存失败，请重试",
                  [&app, payload = std::move(payload), headers = std::move(headers), generation, done] {
                    done(store_downloaded_file(app, payload, headers, generation));
                  });
}

// Takes no lock and looks for no tombstone; store_downloaded_file does both before it calls this.
// The name is validated again because it becomes part of a path and other callers pass their own.
Result<void> store_cached_file(const std::filesystem::path& dir, const std::string& name,
                               std::span<const std::uint8_t> bytes) {
  if (auto valid = validate_file_name(name); !valid) return valid.error();
  if (!platform::create_private_dir_all(dir / "content")) return make_error("无法创建文件目录，请检查权限");
  auto temp = platform::TempFile::create_in(dir / "content");
  if (!temp) return make_error("无法创建文件，请检查磁盘空间");
  if (!temp->write_all(bytes)) return make_error("文件保存失败，请检查磁盘空间");
  if (!temp->commit(dir / "content" / name)) return make_error("文件保存失败，请检查权限");
  // Written last: content without this record does not count as a cached copy, so a first store
  // that stops halfway is not taken for a finished one.
  if (!write_record_file(dir / "filename", name)) return make_error("无法记录文件路径");
  return success();
}

Result<std::filesystem::path> path_to_open(platform::App& app, const std::string& user_id,
                                           const std::string& file_id) {
  return resolve_cached_file(app, user_id, file_id);
}

Result<std::filesystem::path> path_to_reveal(platform::App& app, const std::string& user_id,
                                             const std::string& file_id) {
  auto dir = file_cache_dir(app, user_id, file_id);
  if (!dir) return dir.error();
  // The record can be out of date. A saved copy that was moved, removed or replaced by something
  // other than a regular file is passed over in favour of the cached one.
  if (auto saved = read_export_record(*dir)) {
    struct stat info {};
    if (::stat(saved->c_str(), &info) == 0 && S_ISREG(info.st_mode)) return *saved;
  }
  return cached_content_path(*dir);
}

namespace {

// The file's first bytes, as many as the type is sniffed from; "" when it cannot be read.
std::string head_of(const fs::path& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer and hold up the caller.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  std::string bytes(platform::content_sniff_bytes, '\0');
  auto got = fd ? ::read(fd.get(), bytes.data(), bytes.size()) : -1;
  // Cut to what was really read, so the zero padding of a short file does not take part in the
  // type guess.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

}  // namespace

void open_downloaded_file(platform::App& app, std::string user_id, std::string file_id, platform::Completion<void> done) {
  auto path = path_to_open(app, user_id, file_id);
  if (!path) return done(path.error());
  // Used by both paths below. It holds copies of the path and of done, because the answer to the
  // question can arrive after this function has returned.
  auto open = [&app, path = *path, done] {
    app.opener_open_path(path, [done](Result<void> opened) {
      done(opened ? success() : Result<void>(make_error(std::string(open_failed_text))));
    });
  };
  auto head = head_of(*path);
  // The head is passed along with the guessed type, so that a program under a harmless name is
  // noticed: ELF bytes named report2.pdf lead to the question.
  if (opens_without_asking(platform::guess_content_type(path->filename().string(), head), head)) return open();
  // A file someone sent may be a program: it opens only when the user says so; "取消" is no error.
  app.dialog_ask("要打开这个文件吗？",
                 "“" + path->filename().string() + "”可能会运行程序。只打开你信任的人发来的文件。", "打开",
                 [open, done](bool accepted) {
                   if (!accepted) return done(success());
                   open();
                 });
}

void reveal_downloaded_file(platform::App& app, std::string user_id, std::string file_id, platform::Completion<void> done) {
  auto path = path_to_reveal(app, user_id, file_id);
  if (!path) return done(path.error());
  app.opener_reveal_in_folder(*path, [done](Result<void> shown) {
    done(shown ? success() : Result<void>(make_error(std::string(reveal_failed_text))));
  });
}

}  // namespace quorvin::files
