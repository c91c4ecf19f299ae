#pragma once
// Chunked downloads into the attachment cache. The page decrypts each chunk itself and hands
// the plain bytes over: begin (a token), write (exactly 5 MiB per chunk but the last), finish
// (size check, the file moved into place) or abort.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "files/attachment_cache.hpp"
#include "platform/atomic_file.hpp"
#include "platform/completion.hpp"
#include "platform/http.hpp"
#include "platform/ipc.hpp"

namespace quorvin::files {

inline constexpr std::uint64_t chunk_size = 5 * 1024 * 1024;
inline constexpr std::uint64_t max_file_size = 1024ull * 1024 * 1024;
inline constexpr std::size_t max_downloads = 6;
inline constexpr std::string_view download_header = "x-quorvin-download";
inline constexpr std::string_view no_download_text = "下载任务不存在";
/// Answered for a download that was dropped after long idleness, so the page can start again.
inline constexpr std::string_view expired_download_text = "下载任务因长时间无进度已失效，请重新下载";

inline constexpr std::chrono::minutes download_idle_limit{10};

/// One download in progress. Dropping it closes and deletes its temporary file.
struct DownloadTask {
  std::filesystem::path dir;                       // the per-file directory
  std::string filename;                            // validated
  std::optional<std::filesystem::path> save_path;  // the checked place of a save-as copy
  platform::TempFile temp_file;                    // in dir/content
  std::uint64_t expected = 0;
  std::uint64_t written = 0;
  std::string window_label;                        // the window whose page began it
  bool paused = false;                             // paused by the user: never idle
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
};

using DownloadMap = std::unordered_map<std::string, DownloadTask>;

/// The process's downloads by token; at most six, never two for one per-file directory.
platform::Poisonable<DownloadMap>& download_registry();

/// Opens a download; the token, or none when the user cancelled the save dialog. Runs on a
/// blocking job and answers `done`; a save-as download asks for the place first, before any lock.
void begin_download_file(platform::App& app, std::string window_label, std::string user_id, std::string file_id,
                         std::string filename, std::uint64_t size, std::optional<bool> save_as,
                         platform::Completion<std::optional<std::string>> done);
/// Writes one chunk at the end of what the download named by the `x-quorvin-download` header
/// has counted; a JSON body {"paused": bool} instead marks the download paused by the user or
/// going on. Chunk writes, marks and aborts run on a blocking job in their order of arrival.
void write_download_file(std::variant<platform::Json, platform::Bytes> payload, const platform::HttpHeaders& headers,
                         platform::Completion<void> done);
/// Moves the complete file into place; for a save-as download also copies it to the chosen place,
/// records that place and shows it in its folder. The work runs on a blocking job and answers
/// `done` when it is over.
void finish_download_file(platform::App& app, std::string token, platform::Completion<void> done);
/// Drops the download and its temporary file; an unknown token is no error.
void abort_download_file(std::string token, platform::Completion<void> done);

/// Drops the downloads a window's page began, when that page is replaced by a new load.
void drop_window_downloads(const std::string& window_label);
/// Drops downloads that have had no chunk or mark for `limit`, unless they are paused. Their
/// tokens are then answered with `expired_download_text`.
void drop_idle_downloads(std::chrono::steady_clock::duration limit = download_idle_limit);

}  // namespace quorvin::files
