#pragma once
// Using the attachment cache directly: saving a cached file elsewhere, reading a range of it,
// testing, opening, showing, deleting and storing it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/app.hpp"
#include "platform/completion.hpp"
#include "platform/http.hpp"
#include "platform/ipc.hpp"
#include "platform/result.hpp"

namespace quorvin::files {

inline constexpr std::uint64_t max_cached_read = 4'194'304;
/// Stores and clipboard copies are whole files of at most 1 GiB.
inline constexpr std::uint64_t max_whole_file = 1'073'741'824;

/// true (saved), false (the user cancelled) or null (no trustworthy cached copy: the caller
/// downloads it again). Checks size and digest, asks for the place and copies from the file it
/// checked, all on a blocking job; answers when the saved copy is shown in its folder.
void save_downloaded_file(platform::App& app, std::string user_id, std::string file_id, std::uint64_t expected_size,
                          std::string expected_digest, platform::Completion<platform::Json> done);

Result<platform::Bytes> read_downloaded_file(platform::App& app, std::string user_id, std::string file_id,
                                             std::uint64_t start, std::uint64_t end, std::uint64_t expected_size);
/// Never an error: false for anything that is not a usable cached copy.
Result<bool> cached_file_exists(platform::App& app, std::string user_id, std::string file_id);
Result<void> delete_downloaded_file(platform::App& app, std::string user_id, std::string file_id);
/// The file's bytes in the body; x-quorvin-user, x-quorvin-file and x-quorvin-filename
/// (percent-encoded UTF-8) name it. With `generation`, refused when the cache was cleared since.
Result<void> store_downloaded_file(platform::App& app, const std::variant<platform::Json, platform::Bytes>& payload,
                                   const platform::HttpHeaders& headers,
                                   std::optional<std::uint64_t> generation = std::nullopt);
/// The command body: the same store on a blocking job (up to 1 GiB is written).
void store_downloaded_file(platform::App& app, std::variant<platform::Json, platform::Bytes> payload,
                           platform::HttpHeaders headers, platform::Completion<void> done);
/// Writes dir/content/name through a temporary (not flushed), then the "filename" record.
Result<void> store_cached_file(const std::filesystem::path& dir, const std::string& name,
                               std::span<const std::uint8_t> bytes);

/// The path to open or show, checked before the desktop is asked (main thread, no lock).
Result<std::filesystem::path> path_to_open(platform::App& app, const std::string& user_id, const std::string& file_id);
/// The copy last saved elsewhere while it still exists, else the cached file.
Result<std::filesystem::path> path_to_reveal(platform::App& app, const std::string& user_id,
                                             const std::string& file_id);
/// Opens the cached file with the desktop's default application for its type; a file whose
/// type is not on the short list that opens without asking (`opens_without_asking`) is opened
/// only when the user agrees.
void open_downloaded_file(platform::App& app, std::string user_id, std::string file_id, platform::Completion<void> done);
/// Shows the copy last saved elsewhere, or else the cached file, selected in its folder.
void reveal_downloaded_file(platform::App& app, std::string user_id, std::string file_id, platform::Completion<void> done);

inline constexpr std::string_view open_failed_text = "无法打开文件，请使用另存为后选择应用";
inline constexpr std::string_view reveal_failed_text = "无法打开文件所在目录";

}  // namespace quorvin::files
