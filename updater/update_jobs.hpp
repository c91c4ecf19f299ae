#pragma once
// The frame of the asynchronous update commands: one blocking job per command, answering
// through the command's completion; a job that fails abnormally answers its text.

#include <string_view>
#include <variant>

#include "platform/completion_job.hpp"
#include "platform/runtime.hpp"
#include "platform/result.hpp"

namespace quorvin::updater {

inline constexpr std::string_view task_busy_text = "已有更新任务正在执行";

/// Runs `job` on the blocking-job pool and answers through `done`; the calling worker returns
/// at once, so long downloads never hold the async pool.
template <class T, class Job>
void run_update_job(platform::Completion<T> done, Job job) {
  platform::complete_on_blocking_job(std::move(done), std::move(job));
}

/// The same job, awaited by the caller (tests, and jobs whose caller is itself a blocking job).
template <class Job>
auto run_update_job(Job job) -> std::invoke_result_t<Job> {
  auto handle = platform::spawn_blocking_job(std::move(job));
  auto joined = platform::blocking_job_join(handle);
  if (auto* failure = std::get_if<platform::JobError>(&joined)) return make_error(failure->display());
  return std::move(std::get<0>(joined));
}

}  // namespace quorvin::updater
