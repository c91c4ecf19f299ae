#pragma once
// Handles on dropped and pasted files. The page reads a registered file piece by piece through
// its handle; a handle stays good only while the file keeps the size and modification time it
// had when it was registered. Start-up registers the empty set.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace quorvin::files {

/// One registered file.
struct AttachmentHandle {
  std::string path;  // canonical absolute path
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // nanoseconds since 1970 (enough until the year 2554)
};

/// The description of one input of a registration, as the page receives it.
struct AttachmentHandleInfo {
  std::string handle;  // "" when refused
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // milliseconds since 1970
  std::optional<std::string> error;
};
platform::Json to_json(const AttachmentHandleInfo& info);

class AttachmentHandles {
 public:
  using Table = std::map<std::string, AttachmentHandle>;
  platform::Poisonable<Table>& table() { return m_table; }

  /// Paths the desktop's drop delivered to a window, exactly as the drop event carried them.
  /// Each may be registered once: a page can only register what the user dropped.
  void allow_dropped(const std::vector<std::string>& paths);
  /// Consumes one allowance for `path`; false when there is none.
  bool take_dropped(const std::string& path);

 private:
  platform::Poisonable<Table> m_table;
  std::mutex m_dropped_mutex;
  std::multiset<std::string> m_dropped;
};

/// Window events the attachment cache and handles follow: dropped files become registrable, and
/// a page's new load ends the downloads that page began.
void on_attachment_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event);

/// The largest single ranged read: one upload chunk.
inline constexpr std::uint64_t max_attachment_read = 5'242'880;

/// Size and modification time of a regular file, or the refusal message.
struct FileFingerprint {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // nanoseconds since 1970
};
Result<FileFingerprint> file_fingerprint(const std::string& path);

/// Checks and registers each path (or file:// URL); one record per input, in input order.
Result<std::vector<AttachmentHandleInfo>> register_attachment_paths(AttachmentHandles& handles,
                                                                    const std::vector<std::string>& inputs);

// Command bodies.
Result<platform::Json> dropped_files(AttachmentHandles& handles, std::vector<std::string> paths);
Result<platform::Bytes> read_attachment_range(AttachmentHandles& handles, std::string handle, std::uint64_t start,
                                              std::uint64_t end);
Result<void> release_attachment(AttachmentHandles& handles, std::string handle);

}  // namespace quorvin::files
