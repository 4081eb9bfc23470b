#include "tamrel_base/frequency_limiter.h"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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
  };
  const Case kCases[] = {
      {"newest after the first's delay", false, false, {0, 100, 200}, {{5000, 3}}},
      {"two bursts", false, false, {0, 6000}, {{5000, 1}, {11000, 2}}},
      {"leading", true, false, {0, 100, 200}, {{0, 1}, {5000, 3}}},
      {"leading, burst of one", true, false, {0}, {{0, 1}}},
      {"restart", false, true, {0, 100, 200}, {{5200, 3}}},
      {"leading and restart", true, true, {0, 100, 200}, {{0, 1}, {5200, 3}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    deliveries_.clear();
    auto limiter = MakeLimiter({.leading = c.leading, .restart = c.restart}, runner_.task_runner());
    const int64_t base_ms = ElapsedMs();
    for (size_t i = 0; i < c.post_ms.size(); ++i) {
      runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(base_ms + c.post_ms[i] - ElapsedMs()));
      limiter->Post(static_cast<int>(i + 1));
    }
    runner_.FastForwardBy(base::TimeDelta::FromSeconds(20));
    for (Delivery& delivery : deliveries_)
      delivery.first -= base_ms;
    EXPECT_EQ(deliveries_, c.want);
  }
}

TEST_F(FrequencyLimiterTest, PostsFromOtherThreadsAreDeliveredOnItsRunner) {
  auto limiter = MakeLimiter({.leading = true}, runner_.task_runner());
  std::thread([&] {
    limiter->Post(1);
    limiter->Post(2);
  }).join();
  EXPECT_TRUE(deliveries_.empty()) << "the leading entry must be posted, not run there";
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(6));
  EXPECT_EQ(deliveries_, (std::vector<Delivery>{{0, 1}, {5000, 2}}));
}

TEST_F(FrequencyLimiterTest, DeliversNothingWithoutARunnerOrOnceDestroyed) {
  auto no_runner = MakeLimiter({.leading = true}, nullptr);
  no_runner->Post(1);

  // Asked to, it takes the calling thread's runner: here the virtual one.
  auto current = MakeLimiter({.use_current_task_runner = true}, nullptr);
  current->Post(2);

  auto destroyed = MakeLimiter({}, runner_.task_runner());
  destroyed->Post(3);
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  destroyed.reset();
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_EQ(deliveries_, (std::vector<Delivery>{{5000, 2}}));
}

}  // namespace
}  // namespace tamrel
