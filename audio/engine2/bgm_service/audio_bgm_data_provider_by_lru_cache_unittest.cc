/*
 * Checks the cache-backed provider against a PCM buffer filled with a known byte pattern. Each
 * read is verified by matching its bytes to the pattern at the expected offset. Preload
 * completions are posted to the main queue, so a helper drains that queue before returning the
 * result. The tests cover an empty buffer, range clamping, reading up to the range end, an
 * out-of-range seek, the fixed answers, storage shared through the PCM cache, and a randomized
 * model of the read position across 1000 seeds.
 */
#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_lru_cache.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"
#include "audio/engine2/bgm_service/bgm_pcm_cache.h"
#include "audio/engine2/bgm_service/pcm_ring_frames.h"
#include "audio/engine2/bgm_service/scripted_music_decoder.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using test::MatchesPattern;

// Bytes per millisecond of PCM, so ms * kCacheMs is a byte offset into the pattern.
constexpr int64_t kCacheMs = kPcmBytesPerMs;
constexpr char kCachedPath[] = "/music/cached.mp3";

// `ms` of the test pattern from byte 0.
SharedBuffer PatternPcm(int64_t ms) {
  SharedBuffer pcm(static_cast<size_t>(ms * kCacheMs));
  for (int64_t i = 0; i < ms * kCacheMs; ++i) pcm.MutableData()[i] = test::PatternByte(i);
  return pcm;
}

struct CacheCompletion {
  // A value no real completion reports, so a completion that never ran shows up as a failed
  // expectation.
  int32_t code = 12345;
  std::string message;
};

CacheCompletion Preload(AudioBgmDataProvider* provider, int64_t start_ms, int64_t end_ms) {
  // Shared with the callback so the result outlives the posted task and is read after the queue
  // drains.
  auto result = std::make_shared<CacheCompletion>();
  provider->Preload(kCachedPath, start_ms, end_ms, false,
                    base::BindOnce(
                        [](std::shared_ptr<CacheCompletion> out, const std::string&, int32_t code,
                           const std::string& message) {
                          *out = {code, message};
                        },
                        result));
  // The completion may be posted rather than run inline, so the main queue is drained before the
  // result is read.
  EXPECT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  return *result;
}

TEST(AudioBgmDataProviderByLruCacheTest, RefusesAnEmptyBuffer) {
  tamrel::test::ScopedLogSinkCapture log;
  AudioBgmDataProviderByLruCache provider(1);
  EXPECT_FALSE(provider.Init(SharedBuffer()));
  EXPECT_TRUE(log.HasLineContaining("Lru cache data provider  get invalid buffer"));
  EXPECT_EQ(provider.GetDurationMs(), 0);
}

TEST(AudioBgmDataProviderByLruCacheTest, PreloadChecksTheRangeAndSeeksToItsStart) {
  struct Case {
    int64_t start_ms, end_ms;
    int32_t code;
    const char* message;
    int64_t range_start, range_end;
  };
  // Each case lists the requested range, the expected completion code and message, and the stored
  // range. A refused range leaves the fresh provider's range at 0..0.
  const Case kCases[] = {
      {0, 0, 0, "", 0, 3000},         // end 0: to the end
      {500, 2000, 0, "", 500, 2000},  //
      {-100, 5000, 0, "", 0, 3000},   // end past the PCM
      {4000, 0, -1, "The play range is invalid", 0, 0},
      {2000, 1000, -1, "The play range is invalid", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.start_ms << ".." << c.end_ms);
    AudioBgmDataProviderByLruCache provider(2);
    ASSERT_TRUE(provider.Init(PatternPcm(3000)));
    const CacheCompletion done = Preload(&provider, c.start_ms, c.end_ms);
    EXPECT_EQ(done.code, c.code);
    EXPECT_EQ(done.message, c.message);
    EXPECT_EQ(provider.GetRangeStartMs(), c.range_start);
    EXPECT_EQ(provider.GetRangeEndMs(), c.range_end);
    if (c.code != 0)
      continue;
    // A successful Preload seeks to the range start, so the first 20 ms frame starts at that
    // start's bytes.
    EXPECT_EQ(provider.GetPositionMs(), c.range_start);
    auto frame = provider.ReadFrame(20);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(MatchesPattern(frame->data(), 20 * kCacheMs, c.range_start * kCacheMs));
  }
}

TEST(AudioBgmDataProviderByLruCacheTest, PlaysToTheRangeEnd) {
  AudioBgmDataProviderByLruCache provider(3);
  ASSERT_TRUE(provider.Init(PatternPcm(3000)));
  ASSERT_EQ(Preload(&provider, 0, 1000).code, 0);
  // 980 ms leaves 20 ms before the range end, which is not yet the end. One more ms puts the
  // position within the end margin, so IsEnd turns true at 981 ms.
  ASSERT_NE(provider.ReadFrame(980), nullptr);
  EXPECT_FALSE(provider.IsEnd());
  ASSERT_NE(provider.ReadFrame(1), nullptr);
  EXPECT_TRUE(provider.IsEnd());
  // Backward reads replay what was played.
  auto back = provider.ReadFrameBackward(40);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(MatchesPattern(back->data(), 40 * kCacheMs, 941 * kCacheMs));
  EXPECT_EQ(provider.GetPositionMs(), 941);
}

TEST(AudioBgmDataProviderByLruCacheTest, SeekPastTheEndIsLoggedAndEnds) {
  // The watcher stores positions only for ids it knows, so id 4 is added first and removed at the
  // end.
  AudioBgmPositionWatcherImpl::GetInstance()->AddBgm(4);
  AudioBgmDataProviderByLruCache provider(4);
  ASSERT_TRUE(provider.Init(PatternPcm(3000)));
  ASSERT_EQ(Preload(&provider, 0, 0).code, 0);
  tamrel::test::ScopedLogSinkCapture log;
  provider.Seek(1500, 0);
  EXPECT_FALSE(log.HasLineContaining("seek out of cache range"));
  EXPECT_EQ(AudioBgmPositionWatcherImpl::GetInstance()->GetCurrentPosition(4), 1500);
  // 4000 ms in a 3000 ms buffer is 1000 ms outside, which the log reports in bytes. The watcher
  // still gets 4000, and a forward read there returns null.
  provider.Seek(4000, 0);
  EXPECT_TRUE(log.HasLineContaining("Lru cache data provider  seek out of cache range, ret:" +
                                    std::to_string(1000 * kCacheMs)));
  EXPECT_EQ(AudioBgmPositionWatcherImpl::GetInstance()->GetCurrentPosition(4), 4000);
  EXPECT_EQ(provider.ReadFrame(20), nullptr);
  EXPECT_TRUE(provider.IsEnd());
  AudioBgmPositionWatcherImpl::GetInstance()->RemoveBgm(4);
}

TEST(AudioBgmDataProviderByLruCacheTest, FixedAnswersAndATrackSwitchWarning) {
  tamrel::test::ScopedLogSinkCapture log;
  AudioBgmDataProviderByLruCache provider(5);
  ASSERT_TRUE(provider.Init(PatternPcm(1000)));
  provider.SetMusicTrack(1);
  EXPECT_TRUE(log.HasLineContaining("Lru cache data provider  not support SetTrackIndex"));
  EXPECT_EQ(provider.GetMusicTrack(), -1);
  EXPECT_TRUE(provider.GetPcmBuffer().empty());
  EXPECT_FALSE(provider.IsFullyBuffered());
  EXPECT_EQ(provider.GetRetryCount(), 0);
  EXPECT_EQ(provider.GetDecodeStats(), (std::pair<int64_t, int64_t>(0, 0)));
  EXPECT_EQ(provider.GetTrackInfo(), "");
  EXPECT_EQ(provider.GetDurationMs(), 1000);
}

TEST(AudioBgmDataProviderByLruCacheTest, ProvidersOfOneCachedPathShareItsStorage) {
  BgmPcmCache cache(BgmPcmCache::kServiceCapacity);
  cache.Insert(kCachedPath, PatternPcm(2000));
  AudioBgmDataProviderByLruCache first(6);
  AudioBgmDataProviderByLruCache second(7);
  // Both providers are initialized from the same cache entry, and the data pointers show the ring
  // uses that storage rather than a copy.
  ASSERT_TRUE(first.Init(*cache.Lookup(kCachedPath)));
  ASSERT_TRUE(second.Init(*cache.Lookup(kCachedPath)));
  EXPECT_EQ(first.buffer_for_testing().data(), cache.Lookup(kCachedPath)->data());
  EXPECT_EQ(second.buffer_for_testing().data(), cache.Lookup(kCachedPath)->data());
  // Reading moves each provider on its own.
  ASSERT_EQ(Preload(&first, 0, 0).code, 0);
  // Each provider keeps its own read position over the shared bytes: one reads at 0 and the other
  // at 1000 ms.
  ASSERT_EQ(Preload(&second, 1000, 0).code, 0);
  auto a = first.ReadFrame(20);
  auto b = second.ReadFrame(20);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(MatchesPattern(a->data(), 20 * kCacheMs, 0));
  EXPECT_TRUE(MatchesPattern(b->data(), 20 * kCacheMs, 1000 * kCacheMs));
  EXPECT_EQ(first.buffer_for_testing().data(), cache.Lookup(kCachedPath)->data());
}

// Random reads, backward reads, seeks (with and without request times) and
// range changes against a model of the read position over a 30 s cached
// file: every frame is the file's bytes at the predicted position.
TEST(AudioBgmDataProviderByLruCacheTest, FollowsThePositionModel) {
  constexpr int64_t kDurationMs = 30000;
  constexpr int64_t kTotal = kDurationMs * kCacheMs;
  const SharedBuffer pcm = PatternPcm(kDurationMs);
  // Each seed runs 40 random operations on a fresh provider, so a failure can be replayed from its
  // seed.
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](int64_t low, int64_t high) {
      return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    AudioBgmDataProviderByLruCache provider(8);
    ASSERT_TRUE(provider.Init(pcm));
    provider.Preload(kCachedPath, 0, 0, false, {});
    int64_t position = 0;  // bytes
    int64_t range_end = kDurationMs;
    for (int op = 0; op < 40; ++op) {
      // Kinds 0 to 3 read forward, 4 reads backward, 5 to 7 seek (7 with a request time of 1), and
      // 8 to 9 call Preload with a new range.
      const int64_t kind = pick(0, 9);
      if (kind <= 3 || kind == 4) {
        const bool backward = kind == 4;
        // Lengths of 0 ms or less are drawn on purpose, and every such read must return null.
        const int64_t ms = pick(-5, 400);
        const int64_t bytes = ms * kCacheMs;
        // At the end of a range to the end of the file, what is left, padded.
        const int64_t left = std::max<int64_t>(kTotal - position, 0);
        const int64_t real = backward || left >= bytes ? bytes : left;
        // A backward read needs at least the requested bytes behind the position. A forward read
        // needs the whole length ahead, or any bytes at all when the range runs to the end of the
        // file.
        const bool available =
            ms > 0 && (backward ? position <= kTotal && position >= bytes
                                : left >= bytes || (range_end == kDurationMs && left > 0));
        auto frame = backward ? provider.ReadFrameBackward(ms) : provider.ReadFrame(ms);
        ASSERT_EQ(frame != nullptr, available) << op;
        if (frame) {
          ASSERT_EQ(static_cast<int64_t>(frame->size()), bytes) << op;
          // A backward read moves the position before its bytes are matched. A forward read moves
          // it afterwards, and only by the real bytes, not the padding.
          position += backward ? -bytes : 0;
          ASSERT_TRUE(MatchesPattern(frame->data(), real, position)) << op;
          ASSERT_TRUE(std::all_of(frame->data() + real, frame->data() + bytes,
                                  [](uint8_t b) { return b == 0; }))
              << op;
          position += backward ? 0 : real;
        }
      } else if (kind <= 7) {
        const int64_t ms = pick(-100, kDurationMs + 500);
        provider.Seek(ms, kind == 7 ? 1 : 0);
        // The model clamps a negative seek to 0 but lets a seek past the end stand, matching the
        // provider.
        position = std::max<int64_t>(ms, 0) * kCacheMs;
      } else {
        const int64_t start = pick(-100, kDurationMs + 100);
        const int64_t end = pick(0, 2) == 0 ? 0 : pick(-100, kDurationMs + 100);
        provider.Preload(kCachedPath, start, end, false, {});
        const auto [clamped_start, clamped_end] = ClampPlayRange(start, end, kDurationMs, 1);
        // Only a range that ClampPlayRange accepts changes the model. The position then follows
        // the requested start, floored at 0.
        if (clamped_start < clamped_end) {
          range_end = clamped_end;
          position = std::max<int64_t>(start, 0) * kCacheMs;
        }
      }
      ASSERT_EQ(provider.GetPositionMs(), position / kCacheMs) << op;
      // A range that ends early ends within a fixed byte margin of its end. A range running to the
      // end of the file ends only when fewer than 4 bytes are left.
      const bool end =
          range_end < kDurationMs ? position + 3840 > range_end * kCacheMs : kTotal - position < 4;
      ASSERT_EQ(provider.IsEnd(), end) << op;
    }
  }
}

}  // namespace
}  // namespace tamrel::audio
