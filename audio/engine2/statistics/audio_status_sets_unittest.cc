#include "audio/engine2/statistics/audio_status_sets.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"

namespace tamrel::audio {
namespace {

// Items are collected by the process-wide processing timer, which ticks every
// 500 ms on the SDK main queue and collects on every fourth tick; letting four
// ticks run ends exactly one 2000 ms period.
class AudioStatusSetsTest : public testing::Test {
 protected:
  void Settle() { ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner())); }
  void PassPeriod() {
    Settle();  // a first write starts the timer through the queue
    StatusCenterDataProcessingTimer* timer = StatusCenterDataProcessingTimer::GetInstance();
    const uint64_t end = timer->tick_count() + 4;
    for (int step = 0; step < 8 && timer->tick_count() < end; ++step) {
      clock_.Advance(kTick);
      Settle();
    }
    ASSERT_EQ(timer->tick_count(), end);
  }

  static constexpr base::TimeDelta kTick = base::TimeDelta::FromMilliseconds(500);
  base::test::ScopedVirtualClock clock_;
};

TEST_F(AudioStatusSetsTest, SlotsKeepTheLastValueOrTheLastPeriodsAggregate) {
  auto set = std::make_shared<CaptureStatusSet>();
  // Without an item: the default until written, then the value.
  EXPECT_EQ(set->aec_level.GetValue(7), 7u);
  EXPECT_FALSE(set->aec_level.GetOptional().has_value());
  set->aec_level.Set(40);
  EXPECT_EQ(set->aec_level.GetValue(7), 40u);
  set->recorder_device_name.Set("USB Mic");
  EXPECT_EQ(set->recorder_device_name.GetValue(), "USB Mic");

  // With an item: nothing until a period ends, then its maximum or mean.
  for (uint32_t v : {3u, 9u, 4u})
    set->captured_level.Set(v);
  for (uint32_t v : {10u, 20u})
    set->capture_health.Set(v);
  for (int32_t v : {-10, 20, -40})
    set->dsp_statistic_1.Set(v);
  EXPECT_FALSE(set->captured_level.GetOptional().has_value());
  PassPeriod();
  EXPECT_EQ(set->captured_level.GetValue(), 9u);
  EXPECT_EQ(set->capture_health.GetValue(), 15u);
  EXPECT_EQ(set->dsp_statistic_1.GetValue(), -10);

  // A period without writes leaves no value: readers fall back.
  PassPeriod();
  EXPECT_EQ(set->captured_level.GetValue(77), 77u);
  EXPECT_EQ(set->capture_health.GetValue(55), 55u);
  EXPECT_FALSE(set->dsp_statistic_1.GetOptional().has_value());
}

TEST_F(AudioStatusSetsTest, ClearEmptiesTheKeptValueAndTheRunningPeriod) {
  auto set = std::make_shared<PlayoutStatusSet>();
  set->playout_level.Set(8);
  PassPeriod();
  EXPECT_EQ(set->playout_level.GetValue(), 8u);
  set->playout_level.Set(12);  // the running period
  set->playout_level.Clear();
  EXPECT_FALSE(set->playout_level.GetOptional().has_value());
  PassPeriod();
  EXPECT_FALSE(set->playout_level.GetOptional().has_value());

  set->player_interrupted.Set(true);
  set->player_interrupted.Clear();
  EXPECT_FALSE(set->player_interrupted.GetOptional().has_value());
}

TEST_F(AudioStatusSetsTest, AnItemHidesTheValueKeptBeforeIt) {
  base::subtle::ReadWriteLock lock;
  StatusSlot<uint32_t> slot(&lock);
  slot.Set(5);
  slot.Attach(std::make_shared<StatusItem<uint32_t>>(std::make_unique<MaxProcessor>()));
  EXPECT_FALSE(slot.GetOptional().has_value());
  EXPECT_EQ(slot.GetValue(1), 1u);
}

// A processor that counts how often it is read.
class CountingProcessor final : public StatusValueProcessor<uint32_t> {
 public:
  explicit CountingProcessor(int* gets) : gets_(gets) {}
  void Add(uint32_t value) override { mean_.Add(value); }
  uint32_t Get() const override {
    ++*gets_;
    return mean_.Get();
  }
  bool HasValue() const override { return mean_.HasValue(); }
  void Reset() override { mean_.Reset(); }

 private:
  int* gets_;
  MeanProcessor mean_;
};

TEST_F(AudioStatusSetsTest, AnEmptyPeriodIsNeverDivided) {
  EXPECT_EQ(MeanProcessor().Get(), 0u);
  EXPECT_EQ(SignedMeanProcessor().Get(), 0);
  int gets = 0;
  auto item = std::make_shared<StatusItem<uint32_t>>(std::make_unique<CountingProcessor>(&gets));
  item->Collect();
  EXPECT_EQ(gets, 0);
  EXPECT_FALSE(item->collected().has_value());
  item->Add(6);
  item->Collect();
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(item->collected(), 6u);
  PassPeriod();  // the timer found the item through its first value
}

TEST_F(AudioStatusSetsTest, RegistryAndHoldersFollowTheCaptureSetsLife) {
  auto first = AudioStatusRegistry::GetCaptureStatusSet();
  EXPECT_EQ(AudioStatusRegistry::GetCaptureStatusSet(), first);
  EXPECT_EQ(AudioStatusRegistry::GetPlayoutStatusSet(),
            AudioStatusRegistry::GetPlayoutStatusSet());
  CaptureStatusSetHolder holder;
  EXPECT_EQ(holder.Get(), first);
  first->agc_level.Set(100);

  AudioStatusRegistry::RemoveCaptureStatusSet();
  auto second = AudioStatusRegistry::GetCaptureStatusSet();
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->agc_level.GetOptional().has_value());
  // The holder keeps the old set while someone else keeps it alive ...
  EXPECT_EQ(holder.Get(), first);
  // ... and asks the registry again once it is gone.
  first.reset();
  EXPECT_EQ(holder.Get(), second);

  PlayoutStatusSetHolder playout_holder;
  EXPECT_EQ(playout_holder.Get(), AudioStatusRegistry::GetPlayoutStatusSet());
}

TEST(StatusSetKeyTest, OrdersByNameThenAbsentInstanceThenInstance) {
  const StatusSetKey kOrdered[] = {
      {"", std::nullopt}, {"", 0u},  {"", 3u},  {"a", std::nullopt},
      {"a", 1u},          {"ab", std::nullopt}, {"b", 0u},
  };
  for (size_t i = 0; i + 1 < std::size(kOrdered); ++i) {
    EXPECT_TRUE(kOrdered[i] < kOrdered[i + 1]) << i;
    EXPECT_FALSE(kOrdered[i + 1] < kOrdered[i]) << i;
  }
}

// Writers on two threads and readers while the timer collects on the main
// queue; the interesting part is what ThreadSanitizer sees.
TEST_F(AudioStatusSetsTest, WritersOnTwoThreadsWhileTheTimerCollects) {
  CaptureStatusSetHolder capture_holder;
  PlayoutStatusSetHolder playout_holder;
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  auto write = [&](uint32_t base) {
    uint32_t i = 0;
    while (!stop.load()) {
      auto capture = capture_holder.Get();
      auto playout = playout_holder.Get();
      capture->captured_level.Set(base + i % 100);
      capture->capture_health.Set(base);
      capture->aec_level.Set(base);
      capture->capture_device.Set(AudioDeviceInfo{"1", "Mic", 1, 6, -1, true});
      playout->playout_level.Set(base + i % 100);
      playout->input_track_count.Set(i % 3);
      playout->playout_devices.Set({AudioDeviceInfo{}, AudioDeviceInfo{}});
      if (i++ == 0)
        ++started;  // its items are on the processing timer now
    }
  };
  std::thread first(write, 1000);
  std::thread second(write, 2000);
  while (started.load() < 2)
    std::this_thread::yield();
  for (int period = 0; period < 5; ++period) {
    PassPeriod();
    // A busy machine may keep a writer off the processor for a whole period.
    const uint32_t level = capture_holder.Get()->captured_level.GetValue();
    EXPECT_TRUE(level == 0 || (level >= 1000 && level < 2100)) << level;
    EXPECT_LE(playout_holder.Get()->input_track_count.GetValue(), 2u);
  }
  stop = true;
  first.join();
  second.join();
  PassPeriod();  // ends the period the writers last wrote into
  capture_holder.Get()->captured_level.Set(5);
  PassPeriod();
  EXPECT_EQ(capture_holder.Get()->captured_level.GetValue(), 5u);
}

}  // namespace
}  // namespace tamrel::audio
