#pragma once
// Checks on a place the user chose to save a copy of a cached file.

#include <filesystem>
#include <string_view>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace quorvin::files {

/// The chosen path, given the download's extension when the user dropped or changed it
/// (report -> report.pdf, report.PDF stays, report.txt -> report.txt.pdf); "文件名无效" when
/// the chosen path has no file name.
Result<std::filesystem::path> keep_download_extension(const std::filesystem::path& chosen, std::string_view name);

/// Refuses locations inside the attachment cache, also when reached through a link.
Result<void> check_save_location_under(const std::filesystem::path& cache_root, const std::filesystem::path& path);
Result<void> check_save_location(const platform::App& app, const std::filesystem::path& path);

/// `path` begins with `prefix`, component by component.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace quorvin::files
