/*
 * Records toasts in memory and plays the user's click on them. show() either uses up an armed
 * failure or time-out, or stores the toast with its hand-over form and callback; the activate
 * methods later look that entry up by its index and call back. Entries are not removed, so an
 * index stays valid.
 */
#include "platform/headless/headless_toasts.hpp"

#include <thread>

#include "platform/headless/headless.hpp"

namespace quorvin::platform::headless {

std::string HeadlessToasts::timed_out_text() { return std::string(toast_failed_prefix) + "Timeout was reached"; }

Result<void> HeadlessToasts::show(const Toast& toast, ToastActivated activated) {
  std::optional<std::chrono::milliseconds> time_out;
  {
    std::lock_guard lock(m_mutex);
    // An armed failure wins over an armed time-out, which then stays armed for the show after.
    // Neither leaves an entry, so failed shows take no index.
    if (m_failure) {
      auto text = std::move(*m_failure);
      // Moving the text out leaves the optional engaged; without the reset every later show would
      // fail too.
      m_failure.reset();
      return make_error(std::move(text));
    }
    time_out = std::exchange(m_time_out, std::nullopt);
    if (!time_out) {
      // The hand-over is computed with the capabilities of this moment; a later set_capabilities()
      // does not change what activate() finds here.
      m_entries.push_back({toast, toast_hand_over(toast, m_capabilities), std::move(activated)});
      return success();
    }
  }
  // Sleeps with the mutex released, so other threads can still read or show toasts during the
  // wait.
  std::this_thread::sleep_for(*time_out);
  return make_error(timed_out_text());
}

std::vector<Toast> HeadlessToasts::shown() const {
  std::lock_guard lock(m_mutex);
  std::vector<Toast> toasts;
  for (const auto& entry : m_entries) toasts.push_back(entry.toast);
  return toasts;
}

std::vector<ToastHandOver> HeadlessToasts::handed_over() const {
  std::lock_guard lock(m_mutex);
  std::vector<ToastHandOver> hand_overs;
  for (const auto& entry : m_entries) hand_overs.push_back(entry.hand_over);
  return hand_overs;
}

std::optional<HeadlessToasts::Entry> HeadlessToasts::entry(std::size_t index) const {
  std::lock_guard lock(m_mutex);
  if (index >= m_entries.size()) return std::nullopt;
  return m_entries[index];
}

bool HeadlessToasts::activate(std::size_t index, std::string action, std::optional<std::string> input) {
  auto found = entry(index);
  // A toast without actions has nothing to click.
  if (!found || found->hand_over.actions.empty()) return false;
  // The entry is a copy and the mutex is free by now, so the callback may show another toast.
  found->activated({std::move(action), std::move(input), found->toast});
  return true;
}

bool HeadlessToasts::activate_without_data(std::size_t index) {
  auto found = entry(index);
  if (!found) return false;
  // Unlike activate(), this does not ask whether the hand-over has actions.
  found->activated({"default", std::nullopt, std::nullopt});
  return true;
}

void HeadlessToasts::set_capabilities(ToastCapabilities capabilities) {
  std::lock_guard lock(m_mutex);
  m_capabilities = capabilities;
}

void HeadlessToasts::fail_next_show(std::string text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

void HeadlessToasts::time_out_next_show(std::chrono::milliseconds wait) {
  std::lock_guard lock(m_mutex);
  m_time_out = wait;
}

std::shared_ptr<ToastPresenter> HeadlessApp::create_toast_presenter() { return std::make_shared<HeadlessToasts>(); }

std::shared_ptr<HeadlessToasts> headless_toasts(App& app) {
  auto plugin = plugin_handle(app);
  if (!plugin) return nullptr;
  // The presenter is owned by the plugin; hand it out sharing that ownership.
  auto* toasts = dynamic_cast<HeadlessToasts*>(plugin->presenter());
  if (!toasts) return nullptr;
  // The pointer shares the plugin's reference count but points at the presenter, so holding it
  // keeps the plugin alive.
  return std::shared_ptr<HeadlessToasts>(plugin, toasts);
}

}  // namespace quorvin::platform::headless
