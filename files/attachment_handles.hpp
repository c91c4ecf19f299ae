#pragma once
// Handles on dropped and pasted files. Start-up registers the empty set.

#include <mutex>

namespace quorvin::files {

class AttachmentHandles {
 public:
  std::mutex& mutex() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

}  // namespace quorvin::files
