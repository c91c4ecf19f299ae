#pragma once
// The system clipboard for the page: text, an image or copied files in; text, a file or a
// screenshot out. Main thread only; reads answer later, when the clipboard owner has answered.

#include <filesystem>
#include <memory>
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
/// Writes the copy in a fresh directory "file-" + six random letters or digits under
/// `clipboard_dir` and puts it on the clipboard; the directory stays for the clipboard's sake.
Result<std::filesystem::path> prepare_file_cache_entry(platform::App& app, const std::filesystem::path& clipboard_dir,
                                                       const std::string& name, std::span<const std::uint8_t> bytes);
/// A finished screenshot (PNG, JPEG or BMP) onto the clipboard as an image.
Result<void> copy_screenshot_image(platform::App& app, const std::vector<std::uint8_t>& bytes);

}  // namespace quorvin::files
