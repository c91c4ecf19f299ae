// The async pool is never what a hand-off command waits for: with every async worker held by a
// body that waits, the message cache still answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "platform/runtime.hpp"
#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

using namespace std::chrono_literals;

// Holds every async worker (and queues more bodies behind them) while `call` runs; the call must
// answer without any of them.
void answers_while_every_async_worker_waits(const std::function<PageReply()>& call) {
  const unsigned workers = std::max(4u, std::thread::hardware_concurrency());
  std::latch release(1);
  std::atomic<unsigned> waiting{0};
  std::atomic<unsigned> finished{0};
  // More waiting bodies than workers: every worker is taken and some bodies queue behind them.
  for (unsigned i = 0; i < workers + 2; ++i)
    platform::spawn_async_task([&] {
      ++waiting;
      release.wait();
      ++finished;
    });
  for (int tries = 0; waiting.load() < workers && tries < 500; ++tries) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(waiting.load(), workers) << "the pool has more workers than the test occupied";

  auto answered = std::async(std::launch::async, call);
  bool in_time = answered.wait_for(10s) == std::future_status::ready;
  const unsigned waiting_at_reply = waiting.load();
  release.count_down();
  ASSERT_TRUE(in_time) << "the command waited for an async worker";
  auto reply = answered.get();
  EXPECT_FALSE(reply.kind.empty());
  EXPECT_EQ(waiting_at_reply, workers) << "every worker was still held and the queued bodies had not run";

  for (int tries = 0; finished.load() < workers + 2 && tries < 500; ++tries) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished.load(), workers + 2);
}

TEST_F(DispatchTest, ACacheCommandAnswersWhileEveryAsyncWorkerWaits) {
  answers_while_every_async_worker_waits(
      [&] { return call("account_cached_messages", Json{{"userId", "u-1"}, {"conversationId", "c-1"}}); });
}

// Starting the browser may take seconds; it happens on a blocking job, not on an async worker.
TEST_F(DispatchTest, OpeningALinkAnswersWhileEveryAsyncWorkerWaits) {
  answers_while_every_async_worker_waits([&] { return call("open_web_url", Json{{"url", "https://example.com/a"}}); });
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"https://example.com/a"});
}

}  // namespace
}  // namespace quorvin::shell::testing
