#pragma once
// Download tokens and attachment handles come from one process-wide counter, so that within a
// run no token or handle ever equals another.

#include <atomic>
#include <cstdint>
#include <string>

namespace quorvin::files {

/// The next value of the counter (1 first), as decimal text.
inline std::string next_token() {
  static std::atomic<std::uint64_t> counter{0};
  return std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

}  // namespace quorvin::files
