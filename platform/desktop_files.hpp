#pragma once
// Desktop services for files the user keeps: the save dialog, showing a file in its folder,
// opening a file with its default application, and the system clipboard.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace quorvin::platform {

/// What the user answered in the save dialog.
struct SaveDialogAnswer {
  bool cancelled = false;
  /// The chosen local path; none (not cancelled) when the choice was not a local file.
  std::optional<std::filesystem::path> path;
};

/// Runs exactly once, on the main thread.
using OpenerDone = std::function<void(Result<void>)>;

/// Why a clipboard operation gave nothing.
enum class ClipboardFailure {
  open,     // the clipboard could not be reached
  access,   // reading or writing the content failed (also a read that timed out)
  convert,  // an image could not be decoded or encoded
};

template <class T>
using ClipboardRead = std::variant<T, ClipboardFailure>;

/// The CLIPBOARD selection. Main thread only; every read answers once, on the main thread,
/// within a bounded time.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  /// The text, or none when the clipboard holds no text.
  virtual void read_text(std::function<void(ClipboardRead<std::optional<std::string>>)> done) = 0;
  /// The image re-encoded as PNG, or none when the clipboard holds no image.
  virtual void read_image(std::function<void(ClipboardRead<std::optional<std::vector<std::uint8_t>>>)> done) = 0;
  /// The copied files (the list's entries as given), or none when it holds no file list. A list
  /// this process offers is read only while it is a file copy of ours: any other came from a
  /// page (its copy of a uri-list) and reads as none.
  virtual void read_files(std::function<void(ClipboardRead<std::optional<std::vector<std::string>>>)> done) = 0;

  virtual std::optional<ClipboardFailure> write_text(const std::string& text) = 0;
  /// PNG, JPEG or BMP bytes; `convert` when they cannot be decoded.
  virtual std::optional<ClipboardFailure> write_image(const std::vector<std::uint8_t>& bytes) = 0;
  /// One file, offered so that file managers paste a copy of it.
  virtual std::optional<ClipboardFailure> write_file(const std::filesystem::path& path) = 0;
};

}  // namespace quorvin::platform
