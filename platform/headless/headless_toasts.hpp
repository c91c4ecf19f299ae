#pragma once
// Headless toasts for tests: a notification server whose capabilities a test chooses. Every
// toast shown is recorded as given and as handed over; a test activates one as a user's click
// would (on the calling thread, standing in for the system's thread) and can make the next
// show fail, or time out as a server that never answers does.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/toasts.hpp"

namespace quorvin::platform::headless {

class HeadlessToasts : public ToastPresenter {
 public:
  Result<void> show(const Toast& toast, ToastActivated activated) override;

  std::vector<Toast> shown() const;
  /// What the server received of each toast shown, in order.
  std::vector<ToastHandOver> handed_over() const;
  /// Activates the toast shown as number `index` (from 0) with `action`; false when there is
  /// none, or when the server cannot report clicks.
  bool activate(std::size_t index, std::string action = "default", std::optional<std::string> input = std::nullopt);
  /// Activates it as a system would that no longer has the toast's data.
  bool activate_without_data(std::size_t index);

  /// Defaults to a server with actions and without markup.
  void set_capabilities(ToastCapabilities capabilities);
  void fail_next_show(std::string text);
  /// The next show waits `wait` (a short stand-in for the hand-over's time-out) and fails
  /// with the time-out's text.
  void time_out_next_show(std::chrono::milliseconds wait);

  static std::string timed_out_text();

 private:
  struct Entry {
    Toast toast;
    ToastHandOver hand_over;
    ToastActivated activated;
  };
  std::optional<Entry> entry(std::size_t index) const;

  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  ToastCapabilities m_capabilities{.actions = true, .body_markup = false};
  std::optional<std::string> m_failure;
  std::optional<std::chrono::milliseconds> m_time_out;
};

/// The headless presenter behind `app`'s notification plugin; nullptr without the plugin.
std::shared_ptr<HeadlessToasts> headless_toasts(App& app);

}  // namespace quorvin::platform::headless
