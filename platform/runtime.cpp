#include "platform/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

namespace quorvin::platform {
namespace {

// Threads taking closures from one queue, started on demand up to a limit. The pools live
// for the whole process; their threads are detached so that a job stuck in a dialog cannot
// hang the exit.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned max_threads) : m_max_threads(max_threads) {}

  void post(std::function<void()> job) {
    bool start_thread = false;
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
      if (m_idle < m_jobs.size() && m_threads < m_max_threads) {
        ++m_threads;
        start_thread = true;
      }
    }
    if (start_thread) std::thread([this] { work(); }).detach();
    m_ready.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mutex);
        ++m_idle;
        m_ready.wait(lock, [this] { return !m_jobs.empty(); });
        --m_idle;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      try {
        job();
      } catch (...) {
        // A task reports its own failure; nothing may escape into the pool.
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  std::size_t m_idle = 0;
  unsigned m_threads = 0;
  const unsigned m_max_threads;
};

unsigned worker_count() { return std::max(4u, std::thread::hardware_concurrency()); }

ThreadPool& async_pool() {
  static auto* pool = new ThreadPool(worker_count());
  return *pool;
}

ThreadPool& blocking_pool() {
  // Blocking jobs wait on dialogs, disks and the network: allow many at once.
  static auto* pool = new ThreadPool(64);
  return *pool;
}

}  // namespace

void spawn_async_task(std::function<void()> task) { async_pool().post(std::move(task)); }

namespace detail {
void post_blocking(std::function<void()> job) { blocking_pool().post(std::move(job)); }
}  // namespace detail

std::string JobError::display() const {
  if (kind == Kind::cancelled) return "task was cancelled";
  return detail.empty() ? std::string("task panicked") : "task panicked: " + detail;
}

}  // namespace quorvin::platform
