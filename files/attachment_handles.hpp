#pragma once
// Handles on dropped and pasted files. The page reads a registered file piece by piece through
// its handle; a handle stays good only while its path names the same file (device and inode)
// with the size, modification and change times it had when it was registered. Start-up
// registers the empty set.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/completion.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"

namespace quorvin::files {

/// One registered file.
struct AttachmentHandle {
  std::string path;  // canonical absolute path
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // nanoseconds since 1970 (enough until the year 2554)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t changed = 0;  // st_ctim, nanoseconds since 1970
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
  /// Each may be registered once: a page can only register what the user dropped. A new drop
  /// replaces what an earlier one left unclaimed.
  void allow_dropped(const std::vector<std::string>& paths);
  /// Ends every allowance: a new document never registers what was dropped on the last one.
  void forget_dropped();
  /// Consumes one allowance for `path`; false when there is none.
  bool take_dropped(const std::string& path);

 private:
  platform::Poisonable<Table> m_table;
  std::mutex m_dropped_mutex;
  std::multiset<std::string> m_dropped;
};

/// Window events the attachment cache and handles follow: dropped files become registrable, and
/// a page's new load ends the downloads that page began and the drop's allowances.
void on_attachment_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event);

/// The largest single ranged read: one upload chunk.
inline constexpr std::uint64_t max_attachment_read = 5'242'880;

/// What identifies a regular file's content, or the refusal message.
struct FileFingerprint {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // nanoseconds since 1970
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t changed = 0;  // nanoseconds since 1970
};
Result<FileFingerprint> file_fingerprint(int fd);

/// Opens a file to attach, read-only. Refused: anything reached through /proc's magic links (a
/// process's cwd, root or fd/N, also as /dev/fd or /dev/stdin) and any file of /proc itself,
/// since those name what a process holds rather than a file the user chose.
Result<platform::UniqueFd> open_attachment(const std::string& path);

/// Checks and registers each entry of a clipboard file list; only absolute file:// URLs are
/// taken. One record per input, in input order.
Result<std::vector<AttachmentHandleInfo>> register_attachment_paths(AttachmentHandles& handles,
                                                                    const std::vector<std::string>& inputs);
/// A range of a registered file, read from the descriptor whose identity was checked.
Result<platform::Bytes> read_attachment_bytes(AttachmentHandles& handles, const std::string& handle,
                                              std::uint64_t start, std::uint64_t end);

// Command bodies.
Result<platform::Json> dropped_files(AttachmentHandles& handles, std::vector<std::string> paths);
/// Reads on a blocking job: a slow or stalled mount never holds the main thread.
void read_attachment_range(std::shared_ptr<AttachmentHandles> handles, std::string handle, std::uint64_t start,
                           std::uint64_t end, platform::Completion<platform::Bytes> done);
Result<void> release_attachment(AttachmentHandles& handles, std::string handle);

}  // namespace quorvin::files
