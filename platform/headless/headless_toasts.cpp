#include "platform/headless/headless_toasts.hpp"

#include "platform/headless/headless.hpp"

namespace quorvin::platform::headless {

Result<void> HeadlessToasts::show(const Toast& toast, ToastActivated activated) {
  std::lock_guard lock(m_mutex);
  if (m_failure) {
    auto text = std::move(*m_failure);
    m_failure.reset();
    return make_error(std::move(text));
  }
  m_entries.push_back({toast, std::move(activated)});
  return success();
}

std::vector<Toast> HeadlessToasts::shown() const {
  std::lock_guard lock(m_mutex);
  std::vector<Toast> toasts;
  for (const auto& entry : m_entries) toasts.push_back(entry.toast);
  return toasts;
}

std::optional<HeadlessToasts::Entry> HeadlessToasts::entry(std::size_t index) const {
  std::lock_guard lock(m_mutex);
  if (index >= m_entries.size()) return std::nullopt;
  return m_entries[index];
}

bool HeadlessToasts::activate(std::size_t index, std::string action, std::optional<std::string> input) {
  auto found = entry(index);
  if (!found) return false;
  found->activated({std::move(action), std::move(input), found->toast});
  return true;
}

bool HeadlessToasts::activate_without_data(std::size_t index) {
  auto found = entry(index);
  if (!found) return false;
  found->activated({"default", std::nullopt, std::nullopt});
  return true;
}

void HeadlessToasts::fail_next_show(std::string text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

std::shared_ptr<ToastPresenter> HeadlessApp::create_toast_presenter() { return std::make_shared<HeadlessToasts>(); }

std::shared_ptr<HeadlessToasts> headless_toasts(App& app) {
  auto plugin = plugin_handle(app);
  if (!plugin) return nullptr;
  // The presenter is owned by the plugin; hand it out sharing that ownership.
  auto* toasts = dynamic_cast<HeadlessToasts*>(plugin->presenter());
  if (!toasts) return nullptr;
  return std::shared_ptr<HeadlessToasts>(plugin, toasts);
}

}  // namespace quorvin::platform::headless
