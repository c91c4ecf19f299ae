#pragma once
// Managed state: one shared object per type, registered once, looked up by type.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quorvin::platform {

class StateRegistry {
 public:
  /// Registering a second value of one type is a programming error and ends the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_states.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      std::fprintf(stderr, "state for type %s is already managed\n", typeid(T).name());
      std::abort();
    }
  }

  /// The registered object of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(std::type_index(typeid(T)));
    if (it == m_states.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  bool has() const {
    return get<T>() != nullptr;
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace quorvin::platform
