// Serving the interface from the active downloaded bundle.

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>

#include "platform/unique_fd.hpp"
#include "updater/asset_paths.hpp"
#include "updater/fs_util.hpp"
#include "updater/updates.hpp"

namespace quorvin::updater {
namespace {

BundleAsset not_found() { return BundleAsset{.body = {}, .content_type = "text/plain", .status = 404}; }

struct BundleFile {
  platform::UniqueFd fd;
  /// The file is there but cannot be opened (its mode, an I/O error).
  bool unreadable = false;
};

// A regular file beneath the bundle folder, never through a link; no descriptor when there is
// none (missing, a link anywhere on the way, a folder, a device).
BundleFile open_bundle_file(int bundle_fd, const std::filesystem::path& relative) {
  BundleFile file{platform::UniqueFd(open_beneath(bundle_fd, relative, O_RDONLY | O_NONBLOCK))};
  if (!file.fd.valid()) {
    struct stat info {};
    file.unreadable = (errno == EACCES || errno == EPERM || errno == EIO) &&
                      ::fstatat(bundle_fd, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    return file;
  }
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) file.fd.reset();
  return file;
}

}  // namespace

std::optional<BundleAsset> serve_bundle_asset(UpdaterState& state, std::string_view uri) {
  // Held until the answer, file read included, so a request never sees half a switch of `current`.
  auto guard = state.inner().lock();
  if (!guard) return std::nullopt;
  const UpdaterInner& inner = **guard.value();

  const auto& current = inner.state.current;
  if (!current || !parse_version(*current)) return std::nullopt;

  auto path = url_path(uri);
  if (!path) return std::nullopt;
  auto decoded = percent_decode(*path);
  if (!is_valid_utf8(decoded)) return std::nullopt;

  auto components = bundle_relative_path(decoded);
  if (!components) return not_found();

  // Everything is opened beneath a descriptor of the version folder, so a link placed in the
  // bundle (to state.json, to the user's files) is never followed.
  const auto bundle = bundle_dir(inner.root, *current);
  platform::UniqueFd bundle_fd(::open(bundle.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bundle_fd.valid()) return not_found();
  std::filesystem::path relative;
  for (const auto& component : *components) relative /= component;

  std::string_view file_name = components->back();
  auto file = open_bundle_file(bundle_fd.get(), relative);
  if (!file.fd.valid() && !file.unreadable) {
    // Paths of the page's own routes (/chat/123) load the page; a missing file is a 404.
    if (has_extension(components->back())) return not_found();
    file = open_bundle_file(bundle_fd.get(), "index.html");
    file_name = "index.html";
  }

  // An unreadable file and an empty one are both a 404 with the file's content type.
  BundleAsset asset{.body = {}, .content_type = std::string(content_type_for(file_name)), .status = 404};
  if (!file.fd.valid()) return asset;
  if (auto bytes = read_open_file(file.fd.get()); bytes && !bytes->empty()) {
    asset.body.assign(bytes->begin(), bytes->end());
    asset.status = 200;
  }
  return asset;
}

}  // namespace quorvin::updater
