/*
 * Tests RuvoResampler, which converts interleaved 16-bit audio between rates and between mono and
 * stereo in one call. At equal rates it copies, duplicates or averages without a converter.
 * Otherwise it builds a speexdsp converter, at quality 0 when upsampling and 3 when downsampling,
 * and keeps it until the rate or its own channel count changes. The tests compare it with direct
 * speexdsp calls frame by frame and check the room per call, the build count and the quality. They
 * also check how it behaves under injected allocation failure.
 */
#include "src/common/ruvo_resampler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <speex/speex_resampler.h>

#include "src/common/ruvo_memory.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"

namespace {

struct ResamplerDeleter {
  void operator()(RuvoResampler* r) const { RuvoResampler_Free(r); }
};
using ScopedResampler = std::unique_ptr<RuvoResampler, ResamplerDeleter>;

ScopedResampler MakeResampler() {
  return ScopedResampler(RuvoResampler_Create());
}

// Deterministic per seed, so two calls with one seed give the same frame.
std::vector<int16_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> sample(-20000, 20000);
  std::vector<int16_t> out(n);
  for (auto& s : out)
    s = static_cast<int16_t>(sample(rng));
  return out;
}

// Runs one call and returns the samples it wrote (all channels).
std::vector<int16_t> Convert(RuvoResampler* r, const std::vector<int16_t>& in, int in_rate,
                             int in_channels, int out_rate, int out_channels) {
  // Samples per channel: the interleaved length divided by the channel count.
  const int in_samples = static_cast<int>(in.size()) / in_channels;
  // For example, 480 samples from 48 kHz to 16 kHz give 160 + 1 = 161.
  const int64_t room = static_cast<int64_t>(out_rate) * in_samples / in_rate + 1;
  // Eight extra slots past room times channels hold 12345 as a sentinel.
  std::vector<int16_t> out(static_cast<size_t>(room * out_channels) + 8, 12345);
  const int written =
      RuvoResampler_Process(r, in.data(), in_rate, in_channels, in_samples, out_rate,
                            out_channels, out.data());
  EXPECT_LE(written, room);
  EXPECT_EQ(out[static_cast<size_t>(room * out_channels)], 12345);  // nothing past the room
  out.resize(static_cast<size_t>(written * out_channels));
  return out;
}

TEST(RuvoResamplerTest, EqualRatesCopyDuplicateOrAverage) {
  ScopedResampler r = MakeResampler();
  // Stereo to mono averages each pair with integer division truncating toward zero: (3 - 6) / 2 =
  // -1 and (-3 + 0) / 2 = -1.
  EXPECT_EQ(Convert(r.get(), {3, -6, -3, 0}, 16000, 2, 16000, 1), (std::vector<int16_t>{-1, -1}));
  EXPECT_EQ(Convert(r.get(), {5, -7}, 16000, 1, 16000, 2),
            (std::vector<int16_t>{5, 5, -7, -7}));
  EXPECT_EQ(Convert(r.get(), {1, 2, 3}, 8000, 1, 8000, 1), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(RuvoResampler_GetConverterBuilds(r.get()), 0u);  // no converter needed
  // Other pairings write nothing and count the input.
  std::vector<int16_t> out(12, 9);
  // Nine zeros: three samples of three channels.
  const int16_t in[9] = {};
  EXPECT_EQ(RuvoResampler_Process(r.get(), in, 16000, 3, 3, 16000, 2, out.data()), 3);
  EXPECT_EQ(out, std::vector<int16_t>(12, 9));
}

TEST(RuvoResamplerTest, DownsamplingWritesTheRatioPerCall) {
  ScopedResampler r = MakeResampler();
  const std::vector<int16_t> in = Noise(960, 1);
  // 320 outputs plus one slot of room.
  std::vector<int16_t> out(321, 0);
  // Every call, the first included, writes exactly 960 * 16000 / 48000 = 320.
  for (int call = 0; call < 5; ++call) {
    EXPECT_EQ(RuvoResampler_Process(r.get(), in.data(), 48000, 1, 960, 16000, 1, out.data()), 320)
        << call;
  }
  EXPECT_EQ(RuvoResampler_GetQuality(r.get()), 3);
}

TEST(RuvoResamplerTest, QualityFollowsTheDirection) {
  struct Case {
    int in_rate;
    int out_rate;
    int quality;
  };
  const Case kCases[] = {{16000, 48000, 0}, {48000, 44100, 3}, {44100, 48000, 0}, {48000, 16000, 3}};
  for (const Case& c : kCases) {
    ScopedResampler r = MakeResampler();
    // -1 before any converter has been built.
    EXPECT_EQ(RuvoResampler_GetQuality(r.get()), -1);
    // 10 ms of input, for example 441 samples at 44.1 kHz, is enough to build the converter.
    Convert(r.get(), Noise(c.in_rate / 100, 2), c.in_rate, 1, c.out_rate, 1);
    EXPECT_EQ(RuvoResampler_GetQuality(r.get()), c.quality) << c.in_rate << "->" << c.out_rate;
  }
}

// An equal-rate call in between neither uses nor resets the converter.
TEST(RuvoResamplerTest, EqualRateCallsLeaveTheHistoryAlone) {
  const std::vector<int16_t> first = Noise(960, 3);
  const std::vector<int16_t> second = Noise(960, 4);
  ScopedResampler interrupted = MakeResampler();
  ScopedResampler straight = MakeResampler();
  const auto a1 = Convert(interrupted.get(), first, 48000, 1, 16000, 1);
  // An equal rate with other data; it must leave the 48 to 16 kHz converter's history as it was.
  Convert(interrupted.get(), Noise(320, 5), 16000, 1, 16000, 1);
  const auto a2 = Convert(interrupted.get(), second, 48000, 1, 16000, 1);
  const auto b1 = Convert(straight.get(), first, 48000, 1, 16000, 1);
  const auto b2 = Convert(straight.get(), second, 48000, 1, 16000, 1);
  EXPECT_EQ(a1, b1);
  EXPECT_EQ(a2, b2);
  // Built once: the equal-rate call caused no rebuild.
  EXPECT_EQ(RuvoResampler_GetConverterBuilds(interrupted.get()), 1u);
}

TEST(RuvoResamplerTest, ConverterIsRebuiltOnlyWhenItsChannelsChange) {
  ScopedResampler r = MakeResampler();
  const std::vector<int16_t> mono = Noise(480, 6);
  const std::vector<int16_t> stereo = Noise(960, 7);
  Convert(r.get(), mono, 48000, 1, 16000, 1);
  EXPECT_EQ(RuvoResampler_GetConverterBuilds(r.get()), 1u);
  Convert(r.get(), mono, 48000, 1, 16000, 2);  // still a mono converter
  // Stereo in and mono out is averaged to mono before conversion, so the mono converter still
  // serves.
  Convert(r.get(), stereo, 48000, 2, 16000, 1);
  EXPECT_EQ(RuvoResampler_GetConverterBuilds(r.get()), 1u);
  Convert(r.get(), stereo, 48000, 2, 16000, 2);  // stereo in and out
  EXPECT_EQ(RuvoResampler_GetConverterBuilds(r.get()), 2u);
  Convert(r.get(), stereo, 48000, 2, 32000, 2);  // another rate
  EXPECT_EQ(RuvoResampler_GetConverterBuilds(r.get()), 3u);
}

// The wrapper adds nothing and loses nothing: over 50 frames it gives what
// direct speexdsp calls give, with stereo averaged or mono duplicated around
// the converter as documented. Runs of silent frames, long and short, test
// that the converter's silence shortcut ends on the converter's state.
TEST(RuvoResamplerTest, MatchesDirectSpeexCallsFrameByFrame) {
  struct Case {
    int in_rate;
    int in_channels;
    int out_rate;
    int out_channels;
  };
  const Case kCases[] = {
      {48000, 1, 16000, 1}, {16000, 2, 48000, 2}, {44100, 1, 48000, 1},
      {48000, 2, 16000, 1}, {16000, 1, 48000, 2}, {16000, 1, 32000, 1},
      {44100, 1, 16000, 1}, {32000, 1, 48000, 1}, {8000, 1, 44100, 1},
  };
  // Silent frames: a long run 10 to 29, a short run 33 to 34, and the single frame 40.
  const auto silent = [](int f) { return (f >= 10 && f < 30) || (f >= 33 && f < 35) || f == 40; };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.in_rate << "/" << c.in_channels << " -> " << c.out_rate
                                      << "/" << c.out_channels);
    ScopedResampler r = MakeResampler();
    // A stereo converter only when both ends are stereo; every other pairing goes through a mono
    // one.
    const int converter_channels = c.in_channels == 2 && c.out_channels == 2 ? 2 : 1;
    SpeexResamplerState* direct = speex_resampler_init(
        converter_channels, c.in_rate, c.out_rate, c.in_rate > c.out_rate ? 3 : 0, nullptr);
    ASSERT_NE(direct, nullptr);
    // 10 ms per frame: 480 samples at 48 kHz, 441 at 44.1 kHz.
    const int frame = c.in_rate / 100;
    const int64_t room = static_cast<int64_t>(c.out_rate) * frame / c.in_rate + 1;
    const uint64_t allocations_before = RuvoMemory_AllocationCount();
    for (int f = 0; f < 50; ++f) {
      std::vector<int16_t> in = Noise(static_cast<size_t>(frame * c.in_channels), 100 + f);
      if (silent(f))
        std::fill(in.begin(), in.end(), 0);
      const std::vector<int16_t> ours = Convert(r.get(), in, c.in_rate, c.in_channels, c.out_rate,
                                                c.out_channels);
      std::vector<int16_t> source = in;
      // The reference averages stereo to mono before the converter, truncating toward zero as the
      // EqualRates test shows for the wrapper.
      if (c.in_channels == 2 && c.out_channels == 1) {
        for (int i = 0; i < frame; ++i)
          source[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
        source.resize(frame);
      }
      std::vector<int16_t> theirs(static_cast<size_t>(room * converter_channels));
      // Per-channel counts; speexdsp sets them to the samples consumed and written.
      spx_uint32_t in_length = frame;
      spx_uint32_t out_length = static_cast<spx_uint32_t>(room);
      speex_resampler_process_interleaved_int(direct, source.data(), &in_length, theirs.data(),
                                              &out_length);
      // out_length is per channel; the interleaved size is that count times the channel count.
      theirs.resize(out_length * converter_channels);
      // Mono to stereo: each converter output goes to both channels.
      if (c.in_channels == 1 && c.out_channels == 2) {
        std::vector<int16_t> doubled;
        for (int16_t s : theirs)
          doubled.insert(doubled.end(), {s, s});
        theirs = doubled;
      }
      ASSERT_EQ(ours, theirs) << "frame " << f;
    }
    // Frames after the first cost the library no allocation.
    EXPECT_EQ(RuvoMemory_AllocationCount() - allocations_before, 0u);
    speex_resampler_destroy(direct);
  }
}

TEST(RuvoResamplerTest, AScratchThatCannotGrowConvertsNothingAndSaysSoOnce) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedResampler r = MakeResampler();
  const std::vector<int16_t> stereo = Noise(2 * 4800, 8);  // 100 ms: past the 1920 scratch
  // 4800 frames at 48 kHz give 1600 at 16 kHz, plus one slot of room.
  std::vector<int16_t> out(1601 * 1, 0);
  {
    // With allocation failure injected, the scratch cannot grow and the call returns 0.
    tamrel::test::ScopedRuvoAllocationFailure fail(1);
    EXPECT_EQ(RuvoResampler_Process(r.get(), stereo.data(), 48000, 2, 4800, 16000, 1, out.data()),
              0);
  }
  {
    // A second failing call must not log again.
    tamrel::test::ScopedRuvoAllocationFailure fail(1);
    EXPECT_EQ(RuvoResampler_Process(r.get(), stereo.data(), 48000, 2, 4800, 16000, 1, out.data()),
              0);
  }
  EXPECT_EQ(log.TextsContaining("RuvoResampler").size(), 1u);
  // Once memory is there again the call goes through.
  EXPECT_EQ(RuvoResampler_Process(r.get(), stereo.data(), 48000, 2, 4800, 16000, 1, out.data()),
            1600);
}

TEST(RuvoResamplerTest, CreateFailsCleanlyAndFreeAcceptsNull) {
  // The helper is handed a run of Create and Free; the lambda returns whether Create succeeded,
  // and the helper's result is the allocation count checked below.
  const uint64_t allocations = tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoResampler* r = RuvoResampler_Create();
    RuvoResampler_Free(r);
    return r != nullptr;
  });
  // Create makes exactly two allocations.
  EXPECT_EQ(allocations, 2u);
  RuvoResampler_Free(nullptr);
}

}  // namespace
