/*
 * Keeps registered hotkeys in a list instead of asking a system for them, so a test can refuse,
 * fail or press them. Registering and unregistering change that list and a shared call counter
 * under m_mutex, while the hook and the delivery callback run with the mutex released. HeadlessApp
 * remembers the facility it created last, which is how a test reaches it.
 */
#include <algorithm>

#include "platform/headless/headless.hpp"

namespace quorvin::platform::headless {

Result<void> HeadlessGlobalShortcuts::register_hotkey(const HotKey& hotkey) {
  std::function<void(const HotKey&)> hook;
  {
    // The hook is copied out and called unlocked, so it may call back into this object, even to
    // refuse the very hotkey being registered.
    std::lock_guard lock(m_mutex);
    hook = m_register_hook;
  }
  if (hook) hook(hotkey);
  std::lock_guard lock(m_mutex);
  ++m_calls;
  if (std::find(m_refused.begin(), m_refused.end(), hotkey) != m_refused.end())
    return make_error("the combination is held by another client");
  if (std::find(m_registered.begin(), m_registered.end(), hotkey) != m_registered.end())
    return make_error("the combination is registered already");
  m_registered.push_back(hotkey);
  return {};
}

Result<void> HeadlessGlobalShortcuts::unregister_hotkey(const HotKey& hotkey) {
  std::lock_guard lock(m_mutex);
  // Failed attempts count too, here and in register_hotkey().
  ++m_calls;
  // The hotkey stays registered after this failure, so fire() still delivers it.
  if (m_unregister_fails) return make_error("unregistering failed");
  auto it = std::find(m_registered.begin(), m_registered.end(), hotkey);
  if (it == m_registered.end()) return make_error("the combination is not registered");
  m_registered.erase(it);
  return {};
}

std::vector<HotKey> HeadlessGlobalShortcuts::registered() const {
  std::lock_guard lock(m_mutex);
  return m_registered;
}

void HeadlessGlobalShortcuts::refuse(const HotKey& hotkey, bool refused) {
  std::lock_guard lock(m_mutex);
  // Erasing first keeps a hotkey in the list at most once, however often it is refused. A
  // registration made earlier stays in force.
  std::erase(m_refused, hotkey);
  if (refused) m_refused.push_back(hotkey);
}

void HeadlessGlobalShortcuts::fail_unregister(bool failing) {
  std::lock_guard lock(m_mutex);
  m_unregister_fails = failing;
}

void HeadlessGlobalShortcuts::on_register(std::function<void(const HotKey&)> hook) {
  std::lock_guard lock(m_mutex);
  m_register_hook = std::move(hook);
}

bool HeadlessGlobalShortcuts::fire(const HotKey& hotkey, bool pressed) {
  {
    std::lock_guard lock(m_mutex);
    if (std::find(m_registered.begin(), m_registered.end(), hotkey) == m_registered.end()) return false;
  }
  // Called unlocked so that the receiver may unregister the hotkey from inside the callback.
  m_deliver(hotkey, pressed);
  return true;
}

int HeadlessGlobalShortcuts::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::shared_ptr<GlobalShortcutFacility> HeadlessApp::create_global_shortcuts(
    std::function<void(const HotKey&, bool)> deliver) {
  auto facility = std::make_shared<HeadlessGlobalShortcuts>(std::move(deliver));
  std::lock_guard lock(m_mutex);
  m_shortcuts = facility;
  return facility;
}

std::shared_ptr<HeadlessGlobalShortcuts> HeadlessApp::global_shortcuts() const {
  std::lock_guard lock(m_mutex);
  return m_shortcuts;
}

}  // namespace quorvin::platform::headless
