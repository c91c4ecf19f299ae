#pragma once
// What the save-as download and the save of a cached file share: the copy into a temporary
// beside the chosen place, the "export.json" record and waiting for the desktop's answer.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "platform/atomic_file.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace quorvin::files {

/// Writes dir/export.json: the saved place as one compact JSON string. Fails for a path that is
/// not valid UTF-8.
Result<void> write_export_record(const std::filesystem::path& dir, const std::filesystem::path& saved);
/// The saved place recorded in dir/export.json, when the record reads as one JSON string.
std::optional<std::filesystem::path> read_export_record(const std::filesystem::path& dir);

/// Copies the open file `source` from its current offset to its end into `target`.
enum class CopyFailure { read, write };
std::optional<CopyFailure> copy_file_into(int source, platform::TempFile& target);

/// Starts an opener call; the answer arrives later (on the main thread).
using OpenerStart = std::function<void(platform::OpenerDone done)>;
/// Waits for an opener call's answer. Never call it on the main thread.
Result<void> await_opener(const OpenerStart& start);

/// An opener call started now whose answer is awaited later.
class PendingOpener {
 public:
  explicit PendingOpener(const OpenerStart& start);
  Result<void> wait();

 private:
  std::shared_ptr<std::promise<Result<void>>> m_promise;
  std::future<Result<void>> m_future;
};

}  // namespace quorvin::files
