#pragma once
// Headless toasts for tests: every toast shown is recorded, a test activates one as a user's
// click would (on the calling thread, standing in for the system's thread) and can make the
// next show fail.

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
  /// Activates the toast shown as number `index` (from 0) with `action`; false when there is none.
  bool activate(std::size_t index, std::string action = "default", std::optional<std::string> input = std::nullopt);
  /// Activates it as a system would that no longer has the toast's data.
  bool activate_without_data(std::size_t index);
  void fail_next_show(std::string text);

 private:
  struct Entry {
    Toast toast;
    ToastActivated activated;
  };
  std::optional<Entry> entry(std::size_t index) const;

  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  std::optional<std::string> m_failure;
};

/// The headless presenter behind `app`'s notification plugin; nullptr without the plugin.
std::shared_ptr<HeadlessToasts> headless_toasts(App& app);

}  // namespace quorvin::platform::headless
