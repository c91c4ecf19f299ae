#pragma once
// Where captured screenshots go, and whether capture is allowed. Start-up registers the
// initial state: no access, no inbox.

#include <mutex>

namespace quorvin::capture {

class ScreenshotRouteState {
 public:
  std::mutex& mutex() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

}  // namespace quorvin::capture
