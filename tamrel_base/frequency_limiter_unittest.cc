/*
 * Checks FrequencyLimiter against a virtual-time runner. A table of bursts checks when and which
 * entries arrive for each mix of options and of Post and Call. Single tests then cover posts from
 * another thread, limiters with no runner or destroyed mid-delay, bursts handed to different
 * threads' runners, and many concurrent callers. Each delivery is recorded as (ms since start,
 * entry), so expected timings read straight off the 5000 ms delay.
 */
#include "tamrel_base/frequency_limiter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/threading/thread.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"

namespace tamrel {
namespace {

// (milliseconds since the start, entry)
using Delivery = std::pair<int64_t, int>;

class FrequencyLimiterTest : public ::testing::Test {
 protected:
  using Limiter = FrequencyLimiter<int>;

  std::unique_ptr<Limiter> MakeLimiter(Limiter::Options options,
                                       base::scoped_refptr<base::SingleThreadTaskRunner> runner) {
    // Every limiter here waits 5000 ms. The target stamps each delivery with the virtual clock, so
    // expected times are exact.
    return std::make_unique<Limiter>(
        5000,
        base::BindRepeating(
            [](FrequencyLimiterTest* test, const int& entry) {
              test->deliveries_.emplace_back(
                  (test->runner_.NowTicks() - test->start_).InMilliseconds(), entry);
            },
            this),
        std::move(runner), options);
  }
  int64_t ElapsedMs() const { return (runner_.NowTicks() - start_).InMilliseconds(); }

  base::test::VirtualTimeTaskRunner runner_;
  const base::TimeTicks start_ = runner_.NowTicks();
  std::vector<Delivery> deliveries_;
};

TEST_F(FrequencyLimiterTest, DeliversPerBurstAsItsOptionsSay) {
  struct Case {
    const char* name;
    bool leading;
    bool restart;
    std::vector<int64_t> post_ms;  // entry i + 1 is posted at post_ms[i]
    std::vector<Delivery> want;
    // Empty: every entry goes through Post. Otherwise entry i + 1 goes
    // through Call, with the runner when with_runner[i], else with none.
    std::vector<bool> with_runner = {};
  };
  // In "stored call counts in the burst", entry 1 is only stored (count 1). Entry 2 at 100 ms
  // starts the burst, and leading delivers it at once. At 5100 ms the count is 2, so Fire delivers
  // entry 2 again. In "leading, burst of one" the count is 1, so Fire delivers nothing.
  const Case kCases[] = {
      {"newest after the first's delay", false, false, {0, 100, 200}, {{5000, 3}}},
      {"two bursts", false, false, {0, 6000}, {{5000, 1}, {11000, 2}}},
      {"leading", true, false, {0, 100, 200}, {{0, 1}, {5000, 3}}},
      {"leading, burst of one", true, false, {0}, {{0, 1}}},
      {"restart", false, true, {0, 100, 200}, {{5200, 3}}},
      {"leading and restart", true, true, {0, 100, 200}, {{0, 1}, {5200, 3}}},
      {"call without a runner only stores", false, false, {0, 100}, {{5100, 2}}, {false, true}},
      {"calls without a runner deliver nothing", true, false, {0, 100}, {}, {false, false}},
      {"stored call counts in the burst", true, false, {0, 100}, {{100, 2}, {5100, 2}},
       {false, true}},
      {"calls with the runner", false, true, {0, 100}, {{5100, 2}}, {true, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    deliveries_.clear();
    auto limiter = MakeLimiter({.leading = c.leading, .restart = c.restart}, runner_.task_runner());
    // Virtual time carries over from earlier cases, so times are taken relative to this case's
    // start, and deliveries are shifted back by it below.
    const int64_t base_ms = ElapsedMs();
    for (size_t i = 0; i < c.post_ms.size(); ++i) {
      // Advances to the entry's time counted from base_ms. Each case's post_ms only grows, so the
      // step is never negative.
      runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(base_ms + c.post_ms[i] - ElapsedMs()));
      if (c.with_runner.empty())
        limiter->Post(static_cast<int>(i + 1));
      else
        limiter->Call(static_cast<int>(i + 1), c.with_runner[i] ? runner_.task_runner() : nullptr);
    }
    // 20 s is past every delay the table starts, including one restarted at 200 ms that ends at
    // 5200 ms.
    runner_.FastForwardBy(base::TimeDelta::FromSeconds(20));
    for (Delivery& delivery : deliveries_)
      delivery.first -= base_ms;
    EXPECT_EQ(deliveries_, c.want);
  }
}

TEST_F(FrequencyLimiterTest, PostsFromOtherThreadsAreDeliveredOnItsRunner) {
  auto limiter = MakeLimiter({.leading = true}, runner_.task_runner());
  // The posts come from outside the runner's sequence, so the leading entry cannot run inline and
  // is posted to the runner instead.
  std::thread([&] {
    limiter->Post(1);
    limiter->Post(2);
  }).join();
  EXPECT_TRUE(deliveries_.empty()) << "the leading entry must be posted, not run there";
  // The leading entry runs at 0 ms. The delay from the first post ends at 5000 ms with entry 2,
  // and the count of 2 keeps Fire from skipping it.
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(6));
  EXPECT_EQ(deliveries_, (std::vector<Delivery>{{0, 1}, {5000, 2}}));
}

TEST_F(FrequencyLimiterTest, DeliversNothingWithoutARunnerOrOnceDestroyed) {
  auto no_runner = MakeLimiter({.leading = true}, nullptr);
  // With neither a runner nor use_current_task_runner, Post only stores the entry, and nothing is
  // ever delivered.
  no_runner->Post(1);

  // Asked to, it takes the calling thread's runner: here the virtual one.
  auto current = MakeLimiter({.use_current_task_runner = true}, nullptr);
  current->Post(2);

  auto destroyed = MakeLimiter({}, runner_.task_runner());
  destroyed->Post(3);
  auto destroyed_call = MakeLimiter({}, nullptr);
  destroyed_call->Call(4, runner_.task_runner());
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  // Destroyed 1000 ms into the 5000 ms delay, the Core is released because posted tasks hold only
  // weak references to it. The later Fire therefore finds no Core and delivers nothing.
  destroyed.reset();
  destroyed_call.reset();
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_EQ(deliveries_, (std::vector<Delivery>{{5000, 2}}));
}

TEST_F(FrequencyLimiterTest, EachBurstRunsOnTheRunnerItWasGiven) {
  base::Thread first("limiter_first");
  base::Thread second("limiter_second");
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  std::mutex mutex;
  std::vector<std::pair<int, base::PlatformThreadId>> delivered;
  Limiter limiter(5000,
                  base::BindRepeating(
                      [](std::mutex* mutex, std::vector<std::pair<int, base::PlatformThreadId>>* out,
                         const int& entry) {
                        std::lock_guard lock(*mutex);
                        out->emplace_back(entry, base::PlatformThread::CurrentId());
                      },
                      &mutex, &delivered),
                  nullptr);
  // The expectation needs the first burst ended before entry 2 is called. While a burst is
  // pending, a later Call keeps the first burst's runner and would deliver on the first thread.
  for (auto [entry, thread] : {std::pair{1, &first}, std::pair{2, &second}}) {
    limiter.Call(entry, thread->task_runner());
    ASSERT_TRUE(base::test::RunUntilIdle(thread->task_runner()));
    runner_.AdvanceClock(base::TimeDelta::FromSeconds(5));
    ASSERT_TRUE(base::test::RunUntilIdle(thread->task_runner()));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(delivered, (std::vector<std::pair<int, base::PlatformThreadId>>{
                           {1, first.GetThreadId()}, {2, second.GetThreadId()}}));
}

// Callers on four threads and the runner's own thread meet; ThreadSanitizer
// watches.
TEST_F(FrequencyLimiterTest, CallsFromFourThreadsMakeOneBurst) {
  base::Thread thread("limiter_runner");
  ASSERT_TRUE(thread.Start());
  std::atomic<int> deliveries{0};
  Limiter limiter(
      5000,
      base::BindRepeating([](std::atomic<int>* count, const int&) { count->fetch_add(1); },
                          &deliveries),
      nullptr, {.leading = true, .restart = true});
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    // 800 calls, all from threads other than the runner's. The first call posts the leading
    // delivery. With restart, every call posts a RestartDelay, and only the last generation's Fire
    // still matches. Its count is 800, not 1, so it delivers.
    callers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        limiter.Call(t * 1000 + i, thread.task_runner());
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  // Runs the posted leading delivery and every RestartDelay. Each RestartDelay bumps the
  // generation, so earlier Fires come to nothing.
  ASSERT_TRUE(base::test::RunUntilIdle(thread.task_runner()));
  runner_.AdvanceClock(base::TimeDelta::FromSeconds(5));
  ASSERT_TRUE(base::test::RunUntilIdle(thread.task_runner()));
  EXPECT_EQ(2, deliveries.load());  // the leading entry and the last one
}

}  // namespace
}  // namespace tamrel
