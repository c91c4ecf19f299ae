#pragma once
// When a window reloads after its web process died: a page that crashes the engine would
// otherwise reload forever. At most 3 reloads within 60 s, each later than the one before;
// a fourth crash in that time gives up for good.

#include <chrono>
#include <deque>
#include <optional>

namespace quorvin::platform {

class CrashReloadPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int max_reloads = 3;
  static constexpr std::chrono::seconds period{60};

  /// After a crash at `now`: the wait before the reload, or nullopt when the window gives up.
  std::optional<std::chrono::milliseconds> on_crash(Clock::time_point now) {
    if (m_given_up) return std::nullopt;
    while (!m_reloads.empty() && now - m_reloads.front() >= period) m_reloads.pop_front();
    if (int(m_reloads.size()) >= max_reloads) {
      m_given_up = true;
      return std::nullopt;
    }
    auto delay = std::chrono::milliseconds(500) * (1 << (2 * m_reloads.size()));  // 0.5 s, 2 s, 8 s
    m_reloads.push_back(now);
    return delay;
  }
  bool given_up() const { return m_given_up; }

 private:
  std::deque<Clock::time_point> m_reloads;
  bool m_given_up = false;
};

}  // namespace quorvin::platform
