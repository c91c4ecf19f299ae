#pragma once
// A body that completes later by running its slow part on the blocking-job pool: the calling
// thread (the main loop, an async worker) returns at once and the job answers.

#include <utility>

#include "platform/completion.hpp"
#include "platform/runtime.hpp"

namespace quorvin::platform {

/// Runs `work` (returning Result<T>) on the blocking-job pool and answers its result through
/// `done`; an exception answers its text. The job is not awaited.
template <class T, class Work>
void complete_on_blocking_job(Completion<T> done, Work work) {
  (void)spawn_blocking_job([done = std::move(done), work = std::move(work)]() mutable { done.complete_with(work); });
}

}  // namespace quorvin::platform
