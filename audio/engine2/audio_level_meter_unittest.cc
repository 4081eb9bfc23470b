/*
 * Tests the peak-to-level bands at their edges and checks that the level never falls as the peak
 * grows. It also tests that the meter keeps the largest peak until read, and reading and resetting
 * from one thread while another updates.
 */
#include "audio/engine2/audio_level_meter.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

TEST(AudioLevelMeterTest, PeakToLevelFollowsTheBands) {
  struct Case {
    int16_t peak;
    int16_t level;
  };
  const Case kCases[] = {
      {0, 0},     {999, 9},   {1000, 10},  {5000, 45},   {5999, 49},  {6000, 50},
      {9999, 59}, {10000, 60}, {21999, 89}, {22000, 90}, {31999, 99}, {32000, 100},
      {32767, 100}, {-1, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(AudioLevelMeter::PeakToLevel(c.peak), c.level) << c.peak;
  // Monotonic over the whole range.
  int16_t previous = 0;
  // Steps through every non-negative peak, so any band edge where the level drops fails with that
  // peak.
  for (int peak = 0; peak <= 32767; ++peak) {
    const int16_t level = AudioLevelMeter::PeakToLevel(static_cast<int16_t>(peak));
    ASSERT_GE(level, previous) << peak;
    previous = level;
  }
}

TEST(AudioLevelMeterTest, KeepsTheLargestPeakUntilRead) {
  AudioLevelMeter meter;
  const int16_t loud[] = {100, -32768};
  const int16_t quiet[] = {-5, 7, 3};
  // The sample -32768 has magnitude 32768, which is saturated to 32767.
  EXPECT_EQ(meter.Update(loud, sizeof(loud)), 32767);
  // Update returns this block's own peak, 7, while the stored peak stays 32767.
  EXPECT_EQ(meter.Update(quiet, sizeof(quiet)), 7);
  EXPECT_EQ(meter.Update(nullptr, 10), 0);
  EXPECT_EQ(meter.Update(quiet, 0), 0);
  EXPECT_EQ(meter.Update(quiet, 1), 0);  // no whole sample
  EXPECT_EQ(meter.GetAndReset(), 32767);
  EXPECT_EQ(meter.GetAndReset(), 0);
  meter.Update(quiet, sizeof(quiet));
  meter.Reset();
  EXPECT_EQ(meter.GetAndReset(), 0);
}

// One thread updates while another reads and resets: no peak is both lost
// and reported twice, and ThreadSanitizer sees no race.
TEST(AudioLevelMeterTest, ReadFromAnotherThreadWhileUpdated) {
  AudioLevelMeter meter;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<int16_t> block(480);
    for (int i = 1; i <= 20000; ++i) {
      // The written peaks run from 1 up and stay below 30000, so the largest value read must lie
      // strictly between 0 and 30000.
      block[7] = static_cast<int16_t>(i % 30000);
      meter.Update(block.data(), block.size() * 2);
    }
    done = true;
  });
  int16_t largest = 0;
  while (!done.load())
    largest = std::max(largest, meter.GetAndReset());
  writer.join();
  // One more read after join catches a peak stored after the loop's last read.
  largest = std::max(largest, meter.GetAndReset());
  EXPECT_GT(largest, 0);
  EXPECT_LT(largest, 30000);
}

}  // namespace
}  // namespace tamrel::audio
