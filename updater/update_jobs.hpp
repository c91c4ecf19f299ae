#pragma once
// The frame of the asynchronous update commands: one blocking job per command, awaited; a job
// that fails abnormally is answered with the join failure's text.

#include <string_view>
#include <variant>

#include "platform/runtime.hpp"
#include "platform/result.hpp"

namespace quorvin::updater {

inline constexpr std::string_view task_busy_text = "已有更新任务正在执行";

template <class Job>
auto run_update_job(Job job) -> std::invoke_result_t<Job> {
  auto handle = platform::spawn_blocking_job(std::move(job));
  auto joined = platform::blocking_job_join(handle);
  if (auto* failure = std::get_if<platform::JobError>(&joined)) return make_error(failure->display());
  return std::move(std::get<0>(joined));
}

}  // namespace quorvin::updater
