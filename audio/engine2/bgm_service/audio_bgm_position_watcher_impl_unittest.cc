/*
 * Checks the position watcher: the single instance, the table's edge cases, the throttling of miss
 * logs under a virtual clock, and concurrent sets and reads. Apart from the single-instance check,
 * each test uses its own watcher object, so it does not depend on entries left in the shared
 * instance.
 */
#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

TEST(AudioBgmPositionWatcherTest, OneInstancePerProcess) {
  EXPECT_EQ(AudioBgmPositionWatcherImpl::GetInstance(), AudioBgmPositionWatcherImpl::GetInstance());
}

TEST(AudioBgmPositionWatcherTest, TableOfEdgeCases) {
  tamrel::test::ScopedLogSinkCapture log;
  AudioBgmPositionWatcherImpl watcher;
  watcher.AddBgm(1);
  watcher.SetCurrentPosition(1, 500);
  EXPECT_EQ(watcher.GetCurrentPosition(1), 500);

  // A second add logs the old position and starts over.
  watcher.AddBgm(1);
  EXPECT_TRUE(log.HasLineContaining("Already exits bgm bgm_id:1 pos_ms:500"));
  // The captured line also carries the audio bgm log tag.
  EXPECT_TRUE(log.HasLineContaining("[audio_log][audio-bgm]"));
  EXPECT_EQ(watcher.GetCurrentPosition(1), 0);

  // Ids sharing their low 32 bits share one entry.
  const int64_t first = (int64_t{1} << 32) | 7;
  const int64_t second = (int64_t{2} << 32) | 7;
  watcher.AddBgm(static_cast<int32_t>(first));
  watcher.SetCurrentPosition(static_cast<int32_t>(second), 42);
  EXPECT_EQ(watcher.GetCurrentPosition(static_cast<int32_t>(first)), 42);

  // Absent ids: nothing stored or created.
  watcher.SetCurrentPosition(9, 100);
  EXPECT_EQ(watcher.GetCurrentPosition(9), 0);
  watcher.RemoveBgm(9);
  EXPECT_TRUE(log.HasLineContaining("Failed remove bgm bgm_id, bgm_id:9 not find in map"));
  watcher.RemoveBgm(1);
  EXPECT_EQ(watcher.GetCurrentPosition(1), 0);
}

TEST(AudioBgmPositionWatcherTest, MissesAreLoggedAtMostEveryTwentySeconds) {
  base::test::ScopedVirtualClock clock;
  tamrel::test::ScopedLogSinkCapture log;
  AudioBgmPositionWatcherImpl watcher;
  const char kGetMiss[] = "Failed get current position, bgm_id:3 not find in map";
  const char kSetMiss[] = "Failed set current position, bgm_id:3 not find in map";
  // Misses at 0, 4000, 8000, 12000 and 16000 ms: only the first of each kind is logged, since the
  // rest fall inside 20000 ms.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(watcher.GetCurrentPosition(3), 0);
    watcher.SetCurrentPosition(3, i);
    clock.Advance(base::TimeDelta::FromMilliseconds(4000));
  }
  EXPECT_EQ(log.LinesContaining(kGetMiss).size(), 1u);
  EXPECT_EQ(log.LinesContaining(kSetMiss).size(), 1u);
  // At 20001 ms the interval has passed, so one more miss of each kind is logged.
  clock.Advance(base::TimeDelta::FromMilliseconds(1));
  watcher.GetCurrentPosition(3);
  watcher.SetCurrentPosition(3, 0);
  EXPECT_EQ(log.LinesContaining(kGetMiss).size(), 2u);
  EXPECT_EQ(log.LinesContaining(kSetMiss).size(), 2u);
}

TEST(AudioBgmPositionWatcherTest, ThreadsSetAndReadPositions) {
  constexpr int kIds = 100;
  constexpr int kThreads = 4;
  constexpr int kOperationsPerThread = 25000;
  AudioBgmPositionWatcherImpl watcher;
  // Every id starts at 0, so a read of 0 is valid until some thread writes that id.
  for (int id = 0; id < kIds; ++id)
    watcher.AddBgm(id);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < kOperationsPerThread; ++i) {
        const int id = static_cast<int>(random() % kIds);
        if (random() % 2) {
          // Each thread writes id * 1000 + its own number.
          watcher.SetCurrentPosition(id, id * 1000 + t);
        } else {
          const int64_t position = watcher.GetCurrentPosition(id);
          // A nonzero value must decode back to the same id and a thread number below 4. A torn or
          // misplaced write would break either check.
          if (position != 0 && (position / 1000 != id || position % 1000 >= kThreads))
            bad.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tamrel::audio
