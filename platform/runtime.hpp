#pragma once
// The asynchronous runtime: a worker pool for asynchronous commands and a pool for blocking jobs.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/result.hpp"

namespace quorvin::platform {

/// Runs a task on the asynchronous worker pool.
void spawn_async_task(std::function<void()> task);

namespace detail {
void post_blocking(std::function<void()> job);
}

/// Why a blocking job gave no value.
struct JobError {
  enum class Kind { panicked, cancelled };
  Kind kind = Kind::panicked;
  std::string detail;
  std::string display() const;
};

template <class T>
class BlockingJob {
 public:
  explicit BlockingJob(std::future<T> future) : m_future(std::move(future)) {}
  std::future<T>& future() { return m_future; }

 private:
  std::future<T> m_future;
};

/// Runs `job` on the blocking-job pool; an exception inside it counts as a panic.
template <class F>
auto spawn_blocking_job(F job) -> BlockingJob<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
  auto future = task->get_future();
  detail::post_blocking([task] { (*task)(); });
  return BlockingJob<T>(std::move(future));
}

/// Waits for a blocking job. Answers its value or why there is none.
template <class T>
std::variant<T, JobError> blocking_job_join(BlockingJob<T>& job) {
  try {
    if constexpr (std::is_void_v<T>) {
      job.future().get();
      return std::variant<T, JobError>(std::in_place_index<0>);
    } else {
      return std::variant<T, JobError>(std::in_place_index<0>, job.future().get());
    }
  } catch (const std::future_error& error) {
    return JobError{JobError::Kind::cancelled, error.what()};
  } catch (const std::exception& error) {
    return JobError{JobError::Kind::panicked, error.what()};
  } catch (...) {
    return JobError{JobError::Kind::panicked, "unknown panic"};
  }
}

/// A mutex that is marked poisoned when a holder leaves by an exception.
template <class T>
class Poisonable {
 public:
  template <class... Args>
  explicit Poisonable(Args&&... args) : m_value(std::forward<Args>(args)...) {}

  class Guard {
   public:
    Guard(Poisonable& owner) : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
    Guard(Poisonable& owner, std::try_to_lock_t)
        : m_owner(&owner), m_lock(owner.m_mutex, std::try_to_lock), m_exceptions(std::uncaught_exceptions()) {}
    bool owns_lock() const { return m_lock.owns_lock(); }
    Guard(Guard&&) = default;
    ~Guard() {
      if (m_owner && std::uncaught_exceptions() > m_exceptions) m_owner->m_poisoned = true;
    }
    T& operator*() { return m_owner->m_value; }
    T* operator->() { return &m_owner->m_value; }

   private:
    Poisonable* m_owner;
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions;
  };

  /// The guard, or "poisoned lock: another task failed inside".
  Result<std::unique_ptr<Guard>> lock() {
    auto guard = std::make_unique<Guard>(*this);
    if (m_poisoned) return make_error(std::string(poisoned_text));
    return guard;
  }

  /// As lock() when the mutex is free now; none, without waiting, while another holder has it.
  std::optional<Result<std::unique_ptr<Guard>>> try_lock() {
    auto guard = std::make_unique<Guard>(*this, std::try_to_lock);
    if (!guard->owns_lock()) return std::nullopt;
    if (m_poisoned) return Result<std::unique_ptr<Guard>>(make_error(std::string(poisoned_text)));
    return Result<std::unique_ptr<Guard>>(std::move(guard));
  }

  bool poisoned() const { return m_poisoned; }
  void poison() { m_poisoned = true; }

  static constexpr std::string_view poisoned_text = "poisoned lock: another task failed inside";

 private:
  std::mutex m_mutex;
  bool m_poisoned = false;
  T m_value;
};

}  // namespace quorvin::platform
