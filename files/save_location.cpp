/*
 * Settles where a copy may go: the chosen name gets the download's extension, and targets in the
 * attachment cache are refused. The location is compared with the cache by whole components, first
 * as spelled and then with its parent's links resolved, so a link elsewhere that leads into the
 * cache is caught too. The parent must already exist.
 */
#include "files/save_location.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "files/attachment_cache.hpp"

namespace quorvin::files {
namespace {

// The text after the last "." of a file name; none without one or for a leading "." alone.
std::optional<std::string> name_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A trailing slash yields an empty last part; leaving it out makes "/a/b/" and "/a/b" compare
// alike.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part.string());
  return parts;
}

}  // namespace

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto whole = components(path);
  auto head = components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (whole[i] != head[i]) return false;
  return true;
}

Result<std::filesystem::path> keep_download_extension(const std::filesystem::path& chosen, std::string_view name) {
  auto wanted = name_extension(std::string(name));
  if (!wanted) return chosen;
  auto chosen_name = chosen.filename().string();
  if (auto current = name_extension(chosen_name); current && equal_ignoring_ascii_case(*current, *wanted))
    return chosen;
  // Tested before the extension is added, as ".." would otherwise turn into "...pdf", an ordinary
  // file name.
  if (chosen_name.empty() || chosen_name == "." || chosen_name == "..") return make_error("文件名无效");
  auto result = chosen;
  result.replace_filename(chosen_name + "." + *wanted);
  return result;
}

Result<void> check_save_location_under(const std::filesystem::path& cache_root, const std::filesystem::path& path) {
  const auto inside = [] { return make_error("请选择缓存目录以外的位置保存文件"); };
  auto parent = path.parent_path();
  if (parent.empty() || path == path.root_path()) return make_error("保存路径无效");
  std::error_code error;
  // Only the parent is resolved: canonical fails on a missing path, and the file to be saved may
  // not exist yet.
  auto real_parent = std::filesystem::canonical(parent, error);
  if (error) return make_error("无法访问保存目录");
  if (path_starts_with(path, cache_root)) return inside();
  auto real_root = std::filesystem::canonical(cache_root, error);
  // When the root cannot be resolved, for instance because no cache exists yet, the comparison of
  // the spelled paths above stands alone.
  if (error) return success();
  if (path_starts_with(real_parent, real_root)) return inside();
  return success();
}

Result<void> check_save_location(const platform::App& app, const std::filesystem::path& path) {
  auto root = attachments_root(app);
  if (!root) return root.error();
  return check_save_location_under(*root, path);
}

}  // namespace quorvin::files
