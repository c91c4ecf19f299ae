#pragma once
// The answer of a command body that completes later. Such a body hands its work to another
// thread (the main loop, a database thread) and returns at once; whoever finishes the work
// answers through the completion, from any thread.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace quorvin::platform {

/// The answer of a body that failed by an exception without a text of its own.
inline constexpr std::string_view body_failed_text = "命令执行失败";

/// Answers a command once with a `Result<T>`. Copies share the one answer: the first call of
/// any copy counts, later ones are ignored. When the last copy goes away unanswered, the page
/// still gets an error, so no call hangs.
template <class T>
class Completion {
 public:
  using Finish = std::function<void(Result<T>)>;
  explicit Completion(Finish finish) : m_finish(std::make_shared<const Finish>(std::move(finish))) {}

  /// Safe from any thread.
  void operator()(Result<T> result) const { (*m_finish)(std::move(result)); }

  /// Runs `work` and answers what it returns; an exception answers its text instead, as the
  /// dispatcher does for a body that answers at once.
  template <class Work>
  void complete_with(Work&& work) const {
    try {
      (*this)(std::forward<Work>(work)());
    } catch (const std::exception& error) {
      std::string text = error.what();
      (*this)(make_error(text.empty() ? std::string(body_failed_text) : text));
    } catch (...) {
      (*this)(make_error(std::string(body_failed_text)));
    }
  }

 private:
  std::shared_ptr<const Finish> m_finish;
};

}  // namespace quorvin::platform
