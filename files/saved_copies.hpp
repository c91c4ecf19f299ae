#pragma once
// What the save-as download and the save of a cached file share: the copy into a temporary
// beside the chosen place, the "export.json" record and the blocking job that answers later.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "platform/app.hpp"
#include "platform/completion.hpp"
#include "platform/runtime.hpp"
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

/// Runs `work` on a blocking job; `work` answers `done` itself, now or later. A job that fails by
/// an exception answers `failed_text`.
template <class T, class Work>
void on_blocking_job(const platform::Completion<T>& done, std::string_view failed_text, Work work) {
  // The job's result is not awaited: the completion carries the answer.
  (void)platform::spawn_blocking_job([done, text = std::string(failed_text), work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
      done(make_error(text));
    }
  });
}

}  // namespace quorvin::files
