/*
 * Drives one manager from the test thread under virtual time, where Advance moves the clock and
 * runs any deliveries that fall due. The sink records what arrives, including its time and thread.
 * The cases cover the report switch, window and lifetime caps, posting, re-posting from other
 * threads, gating without a runner, and eviction from the key table.
 */
#include "tamrel_base/log_operator/log_operator_manager_impl.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/threading/platform_thread.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

class TestContext final : public LogOperatorContext {
 public:
  explicit TestContext(std::string name) : name(std::move(name)) {}
  const std::string name;

 private:
  ~TestContext() override = default;
};

struct Delivered {
  std::string context;
  int level;
  uint32_t code;
  std::string first_text;
  int64_t at_ms;
  base::PlatformThreadId thread;
};

// The manager gates on the test thread under virtual time, over a center
// whose store is a memory-only suite (its name holds "/").
class LogOperatorManagerTest : public ::testing::Test {
 protected:
  // With the runner set to the test thread's, Log calls made on the test thread gate inline and
  // deliver before returning.
  LogOperatorManagerTest() { manager_->SetTaskRunner(runner_.task_runner()); }

  void SetSwitch(int64_t value) {
    center_.SetInt(kConfigKeyEnableOnlineLogReport, value, ConfigLevel::kOverride);
  }
  // Offers one entry of `size` bytes in all.
  void Log(const std::string& key, int level = 2, bool post = false, uint32_t code = 0,
           size_t size = 10, const std::string& first_text = "e") {
    LogOperatorEntry entry{.word = 7, .code = code, .first_text = first_text};
    // Pads with 'x' so the two texts add up to `size`: size 10 with "e" gives nine x's. A size
    // smaller than first_text leaves second_text empty.
    entry.second_text.assign(size > first_text.size() ? size - first_text.size() : 0, 'x');
    manager_->Log(key, level, post, entry, context_, sink_);
  }
  size_t CountFor(const std::string& text) const {
    size_t count = 0;
    for (const Delivered& d : delivered_)
      count += d.first_text == text;
    return count;
  }
  int64_t ElapsedMs() const { return (runner_.NowTicks() - start_).InMilliseconds(); }
  void Advance(int64_t ms) { runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(ms)); }

  base::test::VirtualTimeTaskRunner runner_;
  const base::TimeTicks start_ = runner_.NowTicks();
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  ConfigCenter center_{base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/log_operator"),
                       queue_, queue_};
  // Declared after center_, so it is destroyed first and the center outlives it as the constructor
  // requires.
  std::unique_ptr<LogOperatorManagerImpl> manager_ =
      std::make_unique<LogOperatorManagerImpl>(&center_);
  std::vector<Delivered> delivered_;
  base::scoped_refptr<LogOperatorContext> context_ = base::MakeRefCounted<TestContext>("ctx");
  LogOperatorSink sink_ = base::BindRepeating(
      [](LogOperatorManagerTest* test, const base::scoped_refptr<LogOperatorContext>& context,
         int level, const LogOperatorEntry& entry) {
        EXPECT_EQ(entry.word, 7u);
        // The cast holds because every entry in this fixture carries context_.
        test->delivered_.push_back({static_cast<TestContext*>(context.get())->name, level,
                                    entry.code, entry.first_text, test->ElapsedMs(),
                                    base::PlatformThread::CurrentId()});
      },
      this);
};

TEST_F(LogOperatorManagerTest, TheReportSwitchGatesByLevelPriority) {
  struct Case {
    const char* name;
    std::optional<int64_t> switch_value;
    uint32_t code;
    int level;
    bool delivered;
  };
  // By the header's mapping, level 2 has priority 1, level 1 has 2, level 3 has 4 and level 4 has
  // 3. That is why the same switch lets level 3 through and stops level 4.
  const Case kCases[] = {
      {"unset", {}, 0, 2, true},
      {"bit 0 blocks all", 1, 0, 2, false},
      {"threshold 1 blocks priority 1", 2, 10000000, 2, false},
      {"threshold 1 passes priority 2", 2, 10000000, 1, true},
      {"code 0 means threshold 0", 2, 0, 2, true},
      {"eighth digit 0 means threshold 0", 2, 9999999, 2, true},
      {"digit 2 reads bits 4 to 6: priority 4 passes 3", 0x38, 20000000, 3, true},
      {"digit 2 reads bits 4 to 6: priority 3 does not", 0x38, 20000000, 4, false},
      {"digit 9 (of 429) reads bits 25 to 27", int64_t{4} << 25, 4290000000u, 3, false},
      {"level 0 is ignored", {}, 0, 0, false},
      {"level 5 is ignored", {}, 0, 5, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.switch_value)
      SetSwitch(*c.switch_value);
    else
      center_.Remove(kConfigKeyEnableOnlineLogReport, ConfigLevel::kOverride);
    delivered_.clear();
    // Each case logs under its own name as key, so no case uses up another's window.
    Log(c.name, c.level, false, c.code);
    ASSERT_EQ(delivered_.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(delivered_[0].context, "ctx");
      EXPECT_EQ(delivered_[0].level, c.level);
      EXPECT_EQ(delivered_[0].code, c.code);
    }
  }
}

TEST_F(LogOperatorManagerTest, FiveEntriesPerWindowOfMoreThanFiveSeconds) {
  // Six entries 100 ms apart fall in one window; the sixth is refused.
  for (int i = 0; i < 6; ++i) {
    Log("k");
    Advance(100);
  }
  EXPECT_EQ(delivered_.size(), 5u);
  // At exactly 5000 ms the first window still holds, so this entry is refused. Only at 5001 ms
  // does a new window open.
  Advance(5000 - ElapsedMs());  // exactly 5000 ms after the window opened
  Log("k");
  EXPECT_EQ(delivered_.size(), 5u);
  Advance(1);
  Log("k");
  ASSERT_EQ(delivered_.size(), 6u);
  EXPECT_EQ(delivered_.back().at_ms, 5001);
  Log("other");  // keys are counted apart
  EXPECT_EQ(delivered_.size(), 7u);
}

TEST_F(LogOperatorManagerTest, AWindowStopsOnceItsEntriesReach1024Bytes) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t delivered;
  };
  // The caps check the bytes before an entry is added. 600 then 600 passes both entries (1200
  // bytes), and the third is refused. 1023 then 1 reaches 1024 and stops the third.
  const Case kCases[] = {
      {"the crossing entry still goes", {600, 600, 1}, 2},
      {"1023 bytes leave room", {1023, 1, 1}, 2},
      {"1024 bytes close the window", {1024, 1}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    delivered_.clear();
    for (size_t size : c.sizes)
      Log(c.name, 2, false, 0, size);
    EXPECT_EQ(delivered_.size(), c.delivered);
    // 5001 ms later a new window opens for the same key, which proves the window, not the lifetime
    // cap, blocked it.
    Advance(5001);
    Log(c.name, 2, false, 0, 1);  // a new window
    EXPECT_EQ(delivered_.size(), c.delivered + 1);
  }
}

TEST_F(LogOperatorManagerTest, LifetimeCapsHoldInEveryLaterWindow) {
  struct Case {
    const char* name;
    size_t size;
    size_t lifetime;
  };
  // Ten-byte entries could pass 75 times in 15 windows, but the 50-entry cap stops them. A
  // 1024-byte entry closes its window, so one passes per window until the ten that reach 10240
  // bytes.
  const Case kCases[] = {
      {"50 entries", 10, 50},
      {"10240 bytes", 1024, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    delivered_.clear();
    for (int window = 0; window < 15; ++window) {
      for (int i = 0; i < 6; ++i)
        Log(c.name, 2, false, 0, c.size);
      Advance(5001);
    }
    EXPECT_EQ(delivered_.size(), c.lifetime);
  }
}

TEST_F(LogOperatorManagerTest, PostingDeliversTheNewestOfABurstAfterFiveSeconds) {
  for (const char* text : {"first", "second", "third"}) {
    Log("k", 2, true, 0, 10, text);
    Advance(100);
  }
  // The three posts came at 0, 100 and 200 ms, and 300 ms have gone by. This brings the clock to
  // 4999 ms, one short of 5 s after the first post.
  Advance(4700 - 1);
  EXPECT_TRUE(delivered_.empty());
  Advance(1);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].first_text, "third");
  EXPECT_EQ(delivered_[0].at_ms, 5000);

  // Posted entries leave the direct counters alone.
  for (int i = 0; i < 5; ++i)
    Log("k");
  // One posted entry plus all five direct ones: posting did not use up the direct window.
  EXPECT_EQ(delivered_.size(), 6u);
}

TEST_F(LogOperatorManagerTest, CallsFromOtherThreadsAreGatedOnTheRunner) {
  // The other thread's call is only posted to the runner, so nothing arrives until the runner
  // runs.
  std::thread([&] { Log("k"); }).join();
  EXPECT_TRUE(delivered_.empty());
  runner_.RunUntilIdle();
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].thread, base::PlatformThread::CurrentId());
}

TEST_F(LogOperatorManagerTest, WithoutARunnerEntriesAreGatedInlineAndNeverPosted) {
  // A fresh manager that never gets a runner; the old one is destroyed here on its runner's
  // thread.
  manager_ = std::make_unique<LogOperatorManagerImpl>(&center_);
  std::thread([&] { Log("k", 2, true); }).join();
  ASSERT_EQ(delivered_.size(), 1u);
  // The entry arrived on the other thread before join returned, so posting mode fell back to
  // direct delivery.
  EXPECT_NE(delivered_[0].thread, base::PlatformThread::CurrentId());
}

TEST_F(LogOperatorManagerTest, AKeyPushedOutOfTheTableStartsOver) {
  for (int i = 0; i < 6; ++i)
    Log("old");
  EXPECT_EQ(CountFor("e"), 5u);
  // 2000 new keys push "old" out of the table. Their text is "filler", so CountFor("e") still
  // counts only "old".
  for (size_t i = 0; i < LogOperatorManagerImpl::kMaxOperators; ++i)
    Log("key" + std::to_string(i), 2, false, 0, 10, "filler");
  // The returning key gets fresh counters, so this entry passes even though the old window had
  // refused one.
  Log("old");
  EXPECT_EQ(CountFor("e"), 6u);

  // Within the table, a recently used key keeps its counters.
  Log("key1999", 2, false, 0, 10, "again");
  for (int i = 0; i < 5; ++i)
    Log("key1999", 2, false, 0, 10, "again");
  // key1999's earlier filler entry already counts in its window, so only four of these six entries
  // fit under the five-entry cap.
  EXPECT_EQ(CountFor("again"), 4u);
}

}  // namespace
}  // namespace tamrel
