#pragma once
// The one door to the GTK main thread. Every GTK and WebKit call happens on the thread that
// initialised GTK; other threads post closures here and, for window operations, wait for the
// answer.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/result.hpp"

namespace quorvin::platform::gtk {

inline constexpr std::string_view loop_ended_text = "事件循环已结束";

class MainThread {
 public:
  /// The calling thread becomes the main thread.
  MainThread();

  bool is_current() const { return std::this_thread::get_id() == m_thread; }

  /// Queues `closure` on the default main context at default priority; it runs on a later
  /// turn of the loop even when called on the main thread. Fails once the loop has ended.
  Result<void> post(std::function<void()> closure) const;

  /// Runs `closure` now when on the main thread, else posts it.
  Result<void> run_or_post(std::function<void()> closure) const;

  /// Runs `function` on the main thread and answers its result: directly when already there,
  /// otherwise posted, waiting until it has run or the loop has ended.
  template <class T>
  Result<T> call(std::function<Result<T>()> function) const;

  /// The loop has ended: later posts fail and waiting callers give up.
  void end() const;
  bool ended() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  std::thread::id m_thread;
  std::shared_ptr<Shared> m_shared;
};

template <class T>
Result<T> MainThread::call(std::function<Result<T>()> function) const {
  if (is_current()) return function();
  struct Slot {
    std::optional<Result<T>> result;
  };
  auto slot = std::make_shared<Slot>();
  auto shared = m_shared;
  auto posted = post([slot, shared, function = std::move(function)] {
    auto result = function();
    std::lock_guard lock(shared->mutex);
    slot->result.emplace(std::move(result));
    shared->changed.notify_all();
  });
  if (!posted) return posted.error();
  std::unique_lock lock(shared->mutex);
  shared->changed.wait(lock, [&] { return slot->result.has_value() || shared->ended; });
  if (!slot->result) return make_error(std::string(loop_ended_text));
  return std::move(*slot->result);
}

}  // namespace quorvin::platform::gtk
