#pragma once
// Screen captures: the helper program started in a private directory and watched while it
// runs, its PNG put on the clipboard on the main thread, and the two ways in, the command and
// the global shortcut, of which only one capture runs at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "capture/screenshot_route.hpp"
#include "platform/completion.hpp"

namespace quorvin::capture {

inline constexpr std::string_view capture_busy_text = "正在截屏，请先完成或取消当前截屏";
inline constexpr std::string_view capture_job_failed_text = "截屏任务异常结束，请重试";
inline constexpr std::string_view temp_dir_failed_text = "无法创建截屏临时目录";
inline constexpr std::string_view prepare_failed_text = "无法准备截屏窗口，请检查临时目录权限和磁盘空间";
inline constexpr std::string_view start_failed_text = "无法启动截屏窗口，请检查系统权限或安全软件拦截记录";
inline constexpr std::string_view wait_failed_text = "无法等待截屏窗口结束，请重试";
inline constexpr std::string_view helper_crashed_text = "截屏窗口异常退出，请重启桌面端后重试";
inline constexpr std::string_view helper_failed_prefix = "截屏窗口启动失败：";
inline constexpr std::string_view read_failed_text = "无法读取截图，请检查磁盘空间后重试";
inline constexpr std::string_view output_failed_text = "无法读取截屏窗口结果";
inline constexpr std::string_view copy_unscheduled_text = "无法安排截图复制，请重试";
inline constexpr std::string_view copy_lost_text = "截图复制任务异常结束";

/// The helper program the runs start; main() sets the embedded one, tests a stand-in.
void set_capture_helper_program(std::span<const std::uint8_t> program);

/// The claim on the only capture. Whoever holds one may run a capture; it is given back when
/// the claim is destroyed, whatever path ends the run.
class CaptureClaim {
 public:
  /// A claim when no capture runs, else none.
  static std::optional<CaptureClaim> take();
  CaptureClaim(CaptureClaim&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
  CaptureClaim& operator=(CaptureClaim&&) = delete;
  ~CaptureClaim();
  /// Gives the claim back now rather than at destruction.
  void release();

 private:
  CaptureClaim() : m_held(true) {}
  bool m_held;
};

/// Whether a capture runs now.
bool capture_in_progress();

/// One run of the helper, while the access generation stays `generation`: the PNG, an empty
/// result when the user or a change of access cancelled it, or the failure text.
Result<platform::Bytes> run_screenshot_helper(platform::App& app, std::uint64_t generation);

/// What the main-thread copy reports back to the run.
struct CaptureCopyOutcome {
  enum class Kind { copied, cancelled, failed } kind = Kind::copied;
  std::string error;
};
/// On the main thread: the image onto the clipboard unless the access changed.
CaptureCopyOutcome copy_screenshot_on_main_thread(platform::App& app, std::uint64_t generation,
                                                  const platform::Bytes& png);

// Command body.
void capture_screenshot(platform::App& app, platform::Completion<platform::Bytes> done);

/// The global shortcut's handler: a press of the registered shortcut starts a capture job.
void on_screenshot_shortcut(platform::App& app, const HotKey& hotkey, bool pressed);
/// A capture asked for from the command line (`quorvin --capture`, handed over by a second
/// launch), for desktops whose own shortcut settings start it: a shortcut press without the
/// shortcut, under the same grant, inbox and one-at-a-time rules.
void on_capture_request(platform::App& app);
/// The job of a shortcut capture, on the blocking pool.
void screenshot_shortcut_job(platform::App& app, std::optional<ScreenshotInbox> inbox, std::uint64_t generation);

/// What one read of the helper's standard error found.
enum class DrainState { open, ended, failed };

/// Reads what `fd` (non-blocking) holds without waiting, keeping at most `limit` bytes in `kept`.
DrainState drain_output(int fd, std::string& kept, std::size_t limit);

/// At the application's end, before it is destroyed: refuses new capture jobs, ends a running
/// helper and waits up to `limit` for the jobs under way; false if one was still running.
bool end_capture_jobs(std::chrono::milliseconds limit);

namespace testing {
/// The next capture job fails to start, as when no thread can be created.
void fail_next_job_start();
/// Capture jobs start again after `end_capture_jobs` (one process runs many tests).
void accept_jobs_again();
}  // namespace testing

}  // namespace quorvin::capture
