#pragma once
// The system clipboard for the page: text, an image or copied files in; text, a file or a
// screenshot out. Main thread only; reads answer later, when the clipboard owner has answered.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "files/attachment_handles.hpp"
#include "files/cached_files.hpp"
#include "platform/app.hpp"
#include "platform/completion.hpp"
#include "platform/http.hpp"

namespace quorvin::files {

/// "" when the clipboard holds no text.
void clipboard_text(platform::App& app, platform::Completion<std::string> done);
/// PNG bytes; none when the clipboard holds no image.
void clipboard_image(platform::App& app, platform::Completion<platform::Bytes> done);
/// The copied files registered as attachment handles; [] when it holds no file list.
void clipboard_files(platform::App& app, std::shared_ptr<AttachmentHandles> handles, platform::Completion<platform::Json> done);

Result<void> copy_text_to_clipboard(platform::App& app, const std::string& text);
/// The body's bytes as a file named by x-quorvin-filename (percent-encoded UTF-8), copied under
/// `app_local_data_dir`/clipboard and put on the clipboard as a file.
Result<void> copy_file_to_clipboard(platform::App& app, const std::variant<platform::Json, platform::Bytes>& payload,
                                    const platform::HttpHeaders& headers);
/// The command body: the copy written on a blocking job, then offered from the main thread.
void copy_file_to_clipboard(platform::App& app, std::variant<platform::Json, platform::Bytes> payload,
                            const platform::HttpHeaders& headers, platform::Completion<void> done);

/// The directories of clipboard copies are named this + six random letters or digits.
inline constexpr std::string_view clipboard_copy_prefix = "file-";
/// Writes the copy in a fresh directory under `clipboard_dir`; its path. Any thread.
Result<std::filesystem::path> write_clipboard_copy(const std::filesystem::path& clipboard_dir, const std::string& name,
                                                   std::span<const std::uint8_t> bytes);
/// Puts a written copy on the clipboard (main thread); its directory is removed when that fails.
Result<void> offer_clipboard_copy(platform::App& app, const std::filesystem::path& path);
/// Both steps at once: the directory stays for the clipboard's sake.
Result<std::filesystem::path> prepare_file_cache_entry(platform::App& app, const std::filesystem::path& clipboard_dir,
                                                       const std::string& name, std::span<const std::uint8_t> bytes);
/// Removes the copies under `clipboard_dir` ("file-…" directories, never through a link) but
/// those in `keep`; goes on past failures and answers the first one's text.
Result<void> remove_clipboard_copies(const std::filesystem::path& clipboard_dir,
                                     const std::set<std::filesystem::path>& keep = {});
/// At start: asks the clipboard what it offers and removes every copy it no longer names. The
/// copies hold decrypted attachments; once nothing offers them they only take space.
void sweep_clipboard_copies(platform::App& app);
/// A finished screenshot (PNG, JPEG or BMP) onto the clipboard as an image.
Result<void> copy_screenshot_image(platform::App& app, const std::vector<std::uint8_t>& bytes);

}  // namespace quorvin::files
