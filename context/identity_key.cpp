#include "context/identity_key.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "context/utf8_text.hpp"
#include "platform/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/secrets.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::context {
namespace {

constexpr std::size_t max_key_file_size = 64 * 1024;

Error os_error(int code) {
  return make_error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

bool is_base64url_key_text(std::string_view text) {
  if (text.size() != identity_key_text_length) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<platform::SecretBytes> read_key_file(int fd) {
  platform::SecretBytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (bytes.size() > max_key_file_size) return make_error("身份密钥文件过大");
  }
  platform::wipe(std::span(buffer));
  return bytes;
}

// Makes sure nobody but the owner can list or enter the directory of the key.
void restrict_directory(int dir_fd) {
  struct stat info {};
  if (::fstat(dir_fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
    ::fchmod(dir_fd, info.st_mode & 0700);
}

// Renames the key file to "<name>.unreadable-<UTC time>" beside it (never over another file)
// and makes it private; answers the new path.
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path, int fd) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = path.filename().string() + ".unreadable-" + stamp + (attempt ? "-" + std::to_string(attempt) : "");
    auto aside = path.parent_path() / name;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      ::fchmod(fd, 0600);
      return aside;
    }
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Removes what interrupted saves of the key left in its folder: temporaries of the atomic-file
// scheme (".tmp" and six letters or digits) that hold a protected blob or its start. Only key
// saves write such files there; the caller holds `save_mutex`, so none of them is in flight.
void remove_interrupted_saves(int dir_fd) {
  platform::UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return;
  DIR* entries = ::fdopendir(listing.get());
  if (!entries) return;
  (void)listing.release();
  std::vector<std::string> stale;
  while (auto* entry = ::readdir(entries)) {
    std::string_view name = entry->d_name;
    if (name.size() != 10 || !name.starts_with(".tmp")) continue;
    platform::UniqueFd file(::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Killed before or during its first write, a save leaves an empty file or part of the magic.
    std::array<std::uint8_t, platform::protected_blob_magic.size()> head{};
    auto got = ::read(file.get(), head.data(), head.size());
    if (got >= 0 && std::equal(head.begin(), head.begin() + got, platform::protected_blob_magic.begin()))
      stale.emplace_back(name);
  }
  ::closedir(entries);
  for (const auto& name : stale) ::unlinkat(dir_fd, name.c_str(), 0);
}

std::mutex save_mutex;

}  // namespace

Result<std::optional<std::string>> load_identity_key(const IdentityKeyPath& key) {
  platform::UniqueFd file(::open(key.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return os_error(errno);
  }
  auto bytes = read_key_file(file.get());
  if (!bytes) return bytes.error();

  platform::SecretBytes plain;
  if (platform::is_protected_blob(*bytes)) {
    if (!key.protector) return make_error("身份密钥文件受保护，但没有可用的数据保护服务");
    auto opened = key.protector->unprotect(identity_key_purpose, *bytes);
    if (!opened) {
      // Only a store holding another key (reset keyring, home copied from elsewhere) proves
      // that this file can never open again: it is kept aside and the page makes a new pair.
      // No entry may be a hidden item or a collection without its alias, and a store that
      // cannot be asked (locked, unreachable) may answer later: the file stays, the error is
      // kept, so a healthy key is never replaced.
      auto other = key.protector->holds_other_key(*bytes);
      if (!other || !*other) return opened.error();
      auto aside = set_aside_unreadable(key.path, file.get());
      if (!aside) return aside.error();
      platform::eprint("身份密钥文件无法解密（数据保护密钥已不在钥匙环中），已移到 " + aside->string());
      return std::optional<std::string>();
    }
    plain = std::move(*opened);
  } else {
    // Written without protection (an older form): the file holds the text itself.
    plain = std::move(*bytes);
  }

  std::string text(plain.begin(), plain.end());
  platform::wipe(plain);
  if (auto error = utf8_error(text)) {
    platform::wipe(text);
    return make_error(*error);
  }
  if (trim_unicode_white_space(text).empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Result<void> save_identity_key(const IdentityKeyPath& key, std::string_view secret, std::string_view public_key,
                               const KeyFileWriteHooks& hooks) {
  if (secret.size() != identity_key_text_length || public_key.size() != identity_key_text_length)
    return make_error("身份密钥长度无效");
  if (!is_base64url_key_text(secret) || !is_base64url_key_text(public_key)) return make_error("设备身份密钥格式无效");
  if (!key.protector) return make_error("身份密钥无法保存：没有可用的数据保护服务");

  std::string text;
  text.reserve(2 * identity_key_text_length + 2);
  text.append(secret).append("\n").append(public_key).append("\n");
  auto blob = key.protector->protect(identity_key_purpose,
                                     std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  platform::wipe(text);
  if (!blob) return blob.error();

  const auto directory = key.path.parent_path().empty() ? std::filesystem::path(".") : key.path.parent_path();

  platform::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return os_error(errno);
  restrict_directory(dir.get());
  std::lock_guard one_save(save_mutex);
  // The fixed name that earlier versions wrote through; one left by an interrupted save is stale.
  const auto stale = key.path.filename().string() + ".tmp";
  if (::unlinkat(dir.get(), stale.c_str(), 0) != 0 && errno != ENOENT) return os_error(errno);
  remove_interrupted_saves(dir.get());

  // Created exclusively, never through a link, removed again unless it is committed.
  auto file = platform::TempFile::create_in(directory);
  if (!file) return file.error();
  if (::fchmod(file->fd(), 0600) != 0) return os_error(errno);
  if (auto wrote = file->write_all(*blob); !wrote) return wrote;
  if (auto synced = file->sync(); !synced) return synced;
  if (hooks.before_rename) {
    if (auto done = hooks.before_rename(file->path()); !done) return done;
  }
  if (auto committed = file->commit(key.path); !committed) return committed;
  // The rename is durable only once the directory is.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return os_error(errno);
  return success();
}

Result<void> set_aside_identity_key(const IdentityKeyPath& key) {
  auto loaded = load_identity_key(key);
  if (loaded) {
    if (!loaded->has_value()) return success();  // no key file (or it was set aside just now)
    platform::wipe(**loaded);
    return make_error("设备身份密钥可以正常读取，无需另存");
  }
  platform::UniqueFd file(::open(key.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return errno == ENOENT ? success() : loaded.error();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return loaded.error();
  auto bytes = read_key_file(file.get());
  if (bytes && platform::is_protected_blob(*bytes)) {
    // Without a protector no new pair could be saved either. A store that cannot be asked may
    // still hold the key: unlocking it is the answer, not a new pair.
    if (!key.protector) return loaded.error();
    if (auto other = key.protector->holds_other_key(*bytes); !other) return other.error();
  }
  auto aside = set_aside_unreadable(key.path, file.get());
  if (!aside) return aside.error();
  platform::eprint("身份密钥文件无法读取，已按用户确认移到 " + aside->string());
  return success();
}

}  // namespace quorvin::context
