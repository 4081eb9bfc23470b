/*
 * Tests PtsGenerator against an in-memory store that counts flushes, and against a virtual-time
 * runner whose clocks move only through Advance. Restart drains pending saves and then builds a
 * new store and generator, so each case acts as a fresh process. GetPtsOnAudioThread calls GetPts
 * from a separate thread, so saves are posted and can be counted before RunUntilIdle runs them.
 * Calls made on the test thread run their saves at once.
 */
#include "tamrel_base/pts_generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using testing::HasSubstr;

// Numbers only, which is all the generator keeps.
class MemoryStore final : public KeyValueStore {
 public:
  // Both widths go into one uint64 map under a mutex, so either getter can read either key.
  void SetUInt32(const std::string& key, uint32_t value) override { Set(key, value); }
  void SetUInt64(const std::string& key, uint64_t value) override { Set(key, value); }
  // The generator stores only numbers, so any string or byte write fails the test.
  void SetString(const std::string&, const std::string&) override { ADD_FAILURE(); }
  void SetBytes(const std::string&, const PooledBytes&) override { ADD_FAILURE(); }
  void Remove(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(key);
  }
  void Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++flushes_;
  }
  // A 32-bit read of a key set through SetUInt64 gives the value's low 32 bits.
  bool GetUInt32(const std::string& key, uint32_t* value) const override {
    uint64_t wide = 0;
    if (!GetUInt64(key, &wide))
      return false;
    if (value)
      *value = static_cast<uint32_t>(wide);
    return true;
  }
  bool GetUInt64(const std::string& key, uint64_t* value) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end())
      return false;
    if (value)
      *value = it->second;
    return true;
  }
  std::optional<std::string> GetString(const std::string&) const override { return std::nullopt; }
  std::optional<PooledBytes> GetBytes(const std::string&) const override { return std::nullopt; }
  std::vector<std::string> GetAllKeys() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& value : values_)
      keys.push_back(value.first);
    return keys;
  }

  int flushes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushes_;
  }

 private:
  void Set(const std::string& key, uint64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }

  mutable std::mutex mutex_;
  std::map<std::string, uint64_t> values_;
  int flushes_ = 0;
};

struct SavedPair {
  uint32_t pts = 0;
  uint64_t utc_ms = 0;
  friend bool operator==(const SavedPair&, const SavedPair&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SavedPair& pair) {
    return out << "(pts " << pair.pts << ", utc " << pair.utc_ms << ")";
  }
};

// A generator over an in-memory store whose saves go to a queue that the test
// thread runs; the clocks are virtual and move only when told.
class PtsGeneratorTest : public testing::Test {
 protected:
  PtsGeneratorTest() { Restart(); }

  // A new process: a fresh generator over a fresh store.
  void Restart() {
    runner_.RunUntilIdle();  // no save may outlive its generator
    store_ = base::MakeRefCounted<MemoryStore>();
    // Each getter binds its own copy of the current store or queue pointer and returns that same
    // object until the next Restart.
    generator_ = std::make_unique<PtsGenerator>(
        base::BindRepeating([](base::scoped_refptr<KeyValueStore> store) { return store; },
                            base::scoped_refptr<KeyValueStore>(store_)),
        base::BindRepeating([](std::shared_ptr<DispatchQueue> queue) { return queue; },
                            std::shared_ptr<DispatchQueue>(queue_)));
  }

  // Milliseconds since 1601, the unit the generator stores under kLastUtcTimeKey.
  int64_t NowMs() { return runner_.clock().Now().ToDeltaSinceWindowsEpoch().InMilliseconds(); }
  void Advance(int64_t ms) { runner_.AdvanceClock(base::TimeDelta::FromMilliseconds(ms)); }

  SavedPair Saved() const {
    SavedPair pair;
    // A missing key records a failure but still returns a pair, with 0 in that field.
    EXPECT_TRUE(store_->GetUInt32(PtsGenerator::kLastPtsTimeKey, &pair.pts));
    EXPECT_TRUE(store_->GetUInt64(PtsGenerator::kLastUtcTimeKey, &pair.utc_ms));
    return pair;
  }

  // From a thread other than the save queue's, where saves are posted rather
  // than run at once.
  uint32_t GetPtsOnAudioThread() {
    uint32_t pts = 0;
    std::thread audio([&] { pts = generator_->GetPts(); });
    audio.join();
    return pts;
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<test::VirtualTimeDispatchQueue> queue_ =
      std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  base::scoped_refptr<MemoryStore> store_;
  std::unique_ptr<PtsGenerator> generator_;
};

TEST_F(PtsGeneratorTest, BaseContinuesARecentSaveOrStartsAtOneThousand) {
  // The saved wall-clock time is `saved_age_ms` before now; kNoTime saves
  // none, kLatestTime the largest value the key can hold.
  constexpr int64_t kNoTime = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLatestTime = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* what;
    std::optional<uint32_t> saved_pts;
    int64_t saved_age_ms;
    uint32_t base;
    bool warns;
  };
  // A save 2,399,999 ms old is under 40 minutes (2,400,000 ms) and continues to 7,399,999; one
  // exactly 2,400,000 ms old does not. A time without its PTS reads the PTS as 0, giving 0 +
  // 60,000.
  const Case kCases[] = {
      {"first run", std::nullopt, kNoTime, 1000, false},
      {"restart after 60 s", 5'000'000, 60'000, 5'060'000, false},
      {"just inside 40 minutes", 5'000'000, 2'399'999, 7'399'999, false},
      {"exactly 40 minutes", 5'000'000, 2'400'000, 1000, false},
      {"after 41 minutes", 5'000'000, 41 * 60'000, 1000, false},
      {"saved in the future", 5'000'000, -1, 1000, true},
      {"saved time at its largest", 5'000'000, kLatestTime, 1000, true},
      {"saved PTS 0, 0.5 s ago: never below 1000", 0, 500, 1000, false},
      {"continues across the 32-bit wrap", 0xFFFFFFFFu - 9'999, 60'000, 50'000, false},
      {"a PTS without its time", 5'000'000, kNoTime, 1000, false},
      {"a time without its PTS", std::nullopt, 60'000, 60'000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Restart();
    if (c.saved_pts)
      store_->SetUInt32(PtsGenerator::kLastPtsTimeKey, *c.saved_pts);
    if (c.saved_age_ms == kLatestTime)
      store_->SetUInt64(PtsGenerator::kLastUtcTimeKey, std::numeric_limits<uint64_t>::max());
    else if (c.saved_age_ms != kNoTime)
      store_->SetUInt64(PtsGenerator::kLastUtcTimeKey, NowMs() - c.saved_age_ms);

    test::ScopedLogSinkCapture capture;
    generator_->Initialize();
    EXPECT_EQ(generator_->GetPts(), c.base);
    // Initialize stores the base it chose together with the current wall-clock milliseconds, so
    // each case expects exactly that pair.
    EXPECT_EQ(Saved(), (SavedPair{c.base, static_cast<uint64_t>(NowMs())}));
    Advance(1234);
    // After the base is chosen, GetPts moves by exactly the amount the clock was advanced.
    EXPECT_EQ(generator_->GetPts(), c.base + 1234);

    bool warned = false;
    // The last matching line decides the result, and it has to be a warning.
    for (const auto& line : capture.lines()) {
      if (line.text.find("UTC time wrap around") != std::string::npos)
        warned = line.severity == LOG_WARNING;
    }
    EXPECT_EQ(warned, c.warns);
  }
}

TEST_F(PtsGeneratorTest, SecondInitializeWarnsAndKeepsTheFirstBase) {
  store_->SetUInt32(PtsGenerator::kLastPtsTimeKey, 5'000'000);
  store_->SetUInt64(PtsGenerator::kLastUtcTimeKey, NowMs() - 60'000);
  generator_->Initialize();
  Advance(10);
  store_->SetUInt32(PtsGenerator::kLastPtsTimeKey, 9'000'000);

  test::ScopedLogSinkCapture capture;
  generator_->Initialize();
  EXPECT_THAT(capture.last(), HasSubstr("PTS generator has been Initialized"));
  EXPECT_EQ(capture.lines().back().severity, LOG_WARNING);
  // The first base was 5,060,000, and 10 ms later it reads 5,060,010. The 9,000,000 written in
  // between would have changed the base had it been read. One flush shows that the second call
  // saved nothing.
  EXPECT_EQ(generator_->GetPts(), 5'060'010u);
  EXPECT_EQ(store_->flushes(), 1);
}

TEST_F(PtsGeneratorTest, PostsOneSaveEachIntervalOfPts) {
  generator_->Initialize();
  ASSERT_EQ(store_->flushes(), 1);
  // Initialize saved 1000, so the first save falls due at 601,000.
  uint32_t pts = 1000;
  uint32_t last_saved = pts;
  auto advance = [&](uint32_t ms) {
    Advance(ms);
    pts += ms;
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const uint32_t due = last_saved + PtsGenerator::kSaveIntervalMs;
    // One millisecond short of the due time, the distance is 599,999, so nothing is posted.
    advance(due - 1 - pts);
    EXPECT_EQ(GetPtsOnAudioThread(), pts);
    EXPECT_EQ(runner_.GetPendingTaskCount(), 0u);

    advance(1);
    const auto due_utc_ms = static_cast<uint64_t>(NowMs());
    // At the due time the distance equals the interval, and a save is posted.
    EXPECT_EQ(GetPtsOnAudioThread(), due);
    // Frames that come before the save has run post saves of their own.
    advance(20);
    GetPtsOnAudioThread();
    GetPtsOnAudioThread();
    // last_saved_pts_ changes only when a task runs, so both later frames post as well and three
    // tasks wait.
    EXPECT_EQ(runner_.GetPendingTaskCount(), 3u);
    EXPECT_EQ(store_->flushes(), round);

    runner_.RunUntilIdle();
    // The first task stores the due PTS; the other two see a distance of 20 ms and return.
    EXPECT_EQ(store_->flushes(), round + 1);
    EXPECT_EQ(Saved(), (SavedPair{due, due_utc_ms}));
    last_saved = due;
  }
}

TEST_F(PtsGeneratorTest, SavesOncePerIntervalAcrossThe32BitWrap) {
  // The base is 300,000 ms short of the wrap, so the save 600,000 ms later stores PTS 300,000.
  const uint32_t near_wrap = 0xFFFFFFFFu - 299'999;
  store_->SetUInt32(PtsGenerator::kLastPtsTimeKey, near_wrap);
  store_->SetUInt64(PtsGenerator::kLastUtcTimeKey, NowMs());
  generator_->Initialize();
  ASSERT_EQ(generator_->GetPts(), near_wrap);
  // One frame a second; saves run at once on this thread.
  for (int second = 1; second <= 700; ++second) {
    Advance(1000);
    const uint32_t pts = generator_->GetPts();
    // At second 600 the PTS reaches 600,000 ms past the save made by Initialize, counted across
    // the wrap at second 300. That save is then the only one through second 700.
    ASSERT_EQ(store_->flushes(), second < 600 ? 1 : 2) << "pts " << pts;
  }
  EXPECT_EQ(Saved().pts, near_wrap + 600'000);  // 300000, past the wrap
}

TEST_F(PtsGeneratorTest, BeforeInitializeCountsFromZeroAndSavesNothing) {
  // Before Initialize the base is 0, so GetPts equals the ticks clock in milliseconds, truncated
  // to 32 bits.
  const auto ticks_ms = [this] {
    return static_cast<uint32_t>(runner_.NowTicks().ToInternalValue() / 1000);
  };
  EXPECT_EQ(GetPtsOnAudioThread(), ticks_ms());
  Advance(2 * PtsGenerator::kSaveIntervalMs);
  EXPECT_EQ(GetPtsOnAudioThread(), ticks_ms());
  // store_ is still null, so no save is posted.
  EXPECT_EQ(runner_.GetPendingTaskCount(), 0u);
  EXPECT_TRUE(store_->GetAllKeys().empty());
  EXPECT_EQ(store_->flushes(), 0);
}

}  // namespace
}  // namespace tamrel
