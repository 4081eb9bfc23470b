/*
 * Checks the far-end converter against hand-computed matrix gains, against the plain resampler and
 * stereo downmixer run on their own, and on its failure paths. Every conversion goes through
 * CoreExConvert, which sizes the output by the header's room formula and plants a sentinel just
 * past that room. Most tests reuse one handle over several calls, so the history the resampler and
 * downmixer carry from call to call is part of what is compared. Allocation counting and forced
 * allocation failures check that the work buffers grow only when needed, and that a failed growth
 * writes nothing and is logged.
 */
#include "src/common/ruvo_resample_core_ex.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ruvo_resampler.h"
#include "src/common/ruvo_stereo_downmixer.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::RuvoScoped;
using ScopedCoreEx = RuvoScoped<ResampleCoreEx, ResampleCoreEx_Free>;
using ScopedCoreExResampler = RuvoScoped<RuvoResampler, RuvoResampler_Free>;
using ScopedCoreExDownmixer = RuvoScoped<StereoDownmixer, StereoDownmixer_Free>;

// The same seed gives the same samples, so a test can rebuild a frame's input exactly.
std::vector<int16_t> CoreExNoise(uint64_t seed, size_t n) {
  tamrel::test::SignalRandom random(seed);
  return tamrel::test::ToS16(tamrel::test::WhiteNoise(random, n, 4000.0));
}

// One call; returns what it wrote (all channels) and checks nothing lands
// past the promised room.
std::vector<int16_t> CoreExConvert(ResampleCoreEx* h, const std::vector<int16_t>& in,
                                   int in_rate, int in_channels, int out_rate,
                                   int out_channels) {
  // The frame count is taken from the interleaved length, so `in` must hold whole frames.
  const int frames = static_cast<int>(in.size()) / in_channels;
  // Example: 882 frames at 44.1 kHz going to 48 kHz give 48000 x 882 / 44100 + 1 = 961 frames of
  // room.
  const int64_t room = static_cast<int64_t>(out_rate) * frames / in_rate + 1;
  std::vector<int16_t> out(static_cast<size_t>(room * out_channels) + 4, 12345);
  const int written = ResampleCoreEx_Process(h, in.data(), in_rate, in_channels, frames,
                                             out_rate, out_channels, out.data());
  // The first slot past the promised room must still hold the fill value. A write beyond the room
  // would change it.
  EXPECT_EQ(out[static_cast<size_t>(room * out_channels)], 12345);
  out.resize(static_cast<size_t>(written * out_channels));
  return out;
}

TEST(ResampleCoreExTest, MatrixRowsMixMultichannelToStereo) {
  constexpr double c = 0.70710677;
  // Hand table: the gain and the left and right coefficients of each input
  // channel.
  const struct {
    int channels;
    double gain;
    std::vector<double> left;
    std::vector<double> right;
  } rows[] = {
      {3, 1 / (1 + c), {1, 0, c}, {0, 1, c}},
      {4, 1 / (1.5 + c), {1, 0, c, 0.5}, {0, 1, c, 0.5}},
      {5, 1 / (1.5 + c), {1, 0, c, 0, 0.5}, {0, 1, c, 0, 0.5}},
      {6, 0.41421356, {1, 0, c, 0, c, 0}, {0, 1, c, 0, 0, c}},
      {7, 1 / (1.5 + 2 * c), {1, 0, c, 0, 0.5, c, 0}, {0, 1, c, 0, 0.5, 0, c}},
      {8, 1 / (1 + 3 * c), {1, 0, c, 0, c, 0, c, 0}, {0, 1, c, 0, 0, c, 0, c}},
  };
  ScopedCoreEx h(ResampleCoreEx_Create());
  for (const auto& row : rows) {
    for (int ch = 0; ch < row.channels; ++ch) {
      SCOPED_TRACE(testing::Message() << row.channels << " channels, channel " << ch);
      // One frame per sign, the input channel alone at ±20000.
      std::vector<int16_t> in(2 * static_cast<size_t>(row.channels), 0);
      in[static_cast<size_t>(ch)] = 20000;
      in[static_cast<size_t>(row.channels + ch)] = -20000;
      // Two frames in, at equal rates and two output channels, so the output holds exactly four
      // samples.
      const std::vector<int16_t> out = CoreExConvert(h.get(), in, 16000, row.channels, 16000, 2);
      ASSERT_EQ(out.size(), 4u);
      // The expected value is truncated toward zero, and a tolerance of 1 is allowed. Example: 3
      // channels, channel 2: (1 / 1.7071) x 0.70711 x 20000 ≈ 8284.3, which truncates to 8284.
      const double left = std::trunc(row.gain * row.left[static_cast<size_t>(ch)] * 20000);
      const double right = std::trunc(row.gain * row.right[static_cast<size_t>(ch)] * 20000);
      EXPECT_NEAR(out[0], left, 1.0);
      EXPECT_NEAR(out[1], right, 1.0);
      EXPECT_NEAR(out[2], -left, 1.0);
      EXPECT_NEAR(out[3], -right, 1.0);
    }
  }
  // Six channels at full scale on the front left: 0.41421 of it.
  std::vector<int16_t> six(6, 0);
  six[0] = 10000;
  // 10000 x 0.41421 = 4142.1 on the left, truncated to 4142. Channel 0 has no right coefficient,
  // so the right side is 0.
  EXPECT_EQ(CoreExConvert(h.get(), six, 48000, 6, 48000, 2), (std::vector<int16_t>{4142, 0}));
}

TEST(ResampleCoreExTest, EqualRatesAndChannelsCopy) {
  ScopedCoreEx h(ResampleCoreEx_Create());
  for (int channels : {1, 2, 6, 8}) {
    const std::vector<int16_t> in = CoreExNoise(static_cast<uint64_t>(channels), 480 * channels);
    // With equal rates and equal channel counts, the output must match the input sample for
    // sample.
    EXPECT_EQ(CoreExConvert(h.get(), in, 48000, channels, 48000, channels), in);
  }
}

TEST(ResampleCoreExTest, SixChannelsToMonoGoThroughTheMatrixThenTheDownmixer) {
  ScopedCoreEx h(ResampleCoreEx_Create());
  ScopedCoreEx matrix_only(ResampleCoreEx_Create());
  ScopedCoreExDownmixer downmixer(StereoDownmixer_Create());
  // Three frames in a row keep the handle's own downmixer and the standalone one in step. Both
  // carry state from frame to frame, so each must see the same sequence.
  for (uint64_t f = 0; f < 3; ++f) {
    const std::vector<int16_t> in = CoreExNoise(40 + f, 960 * 6);
    const std::vector<int16_t> stereo = CoreExConvert(matrix_only.get(), in, 48000, 6, 48000, 2);
    std::vector<int16_t> expected(960);
    StereoDownmixer_Process(downmixer.get(), stereo.data(), 2, 960, 1, expected.data());
    EXPECT_EQ(CoreExConvert(h.get(), in, 48000, 6, 48000, 1), expected);
  }
}

TEST(ResampleCoreExTest, StereoIsResampledAsOneStreamBeforeTheDownmix) {
  ScopedCoreEx h(ResampleCoreEx_Create());
  ScopedCoreExResampler direct(RuvoResampler_Create());
  constexpr int kFrame = 882;  // 20 ms at 44.1 kHz
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    const std::vector<int16_t> in = tamrel::test::ToS16(tamrel::test::InterleaveStereo(
        tamrel::test::ToFloat(CoreExNoise(100 + static_cast<uint64_t>(f), kFrame)),
        tamrel::test::ToFloat(CoreExNoise(200 + static_cast<uint64_t>(f), kFrame))));
    std::vector<int16_t> stereo(2 * 961 + 2);
    const int count = RuvoResampler_Process(direct.get(), in.data(), 44100, 2, kFrame, 48000, 2,
                                            stereo.data());
    std::vector<int16_t> expected(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      expected[static_cast<size_t>(i)] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    std::vector<int16_t> out;
    const uint64_t allocations = tamrel::test::RuvoAllocationsDuring(
        [&] { out = CoreExConvert(h.get(), in, 44100, 2, 48000, 1); });
    // The first frame needs 1921 samples: one growth, then none.
    EXPECT_EQ(allocations, f == 0 ? 1u : 0u);
    EXPECT_EQ(out, expected);
  }
  EXPECT_EQ(StereoDownmixer_GetMode(ResampleCoreEx_GetDownmixer(h.get())), 0);
}

TEST(ResampleCoreExTest, ABufferThatCannotGrowIsLoggedAndConvertsNothing) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedCoreEx h(ResampleCoreEx_Create());
  const std::vector<int16_t> in = CoreExNoise(5, 2 * 882);
  // The output is prefilled with 7 so that any write by the failing call would show.
  std::vector<int16_t> out(961, 7);
  {
    tamrel::test::ScopedRuvoAllocationFailure fail(1);
    EXPECT_EQ(ResampleCoreEx_Process(h.get(), in.data(), 44100, 2, 882, 48000, 1, out.data()), 0);
  }
  EXPECT_EQ(out, std::vector<int16_t>(961, 7));
  EXPECT_EQ(log.TextsContaining("ResampleCoreEx"),
            std::vector<std::string>{"ResampleCoreEx: failed to allocate buffer (nil), size: 1921"});
  // The stereo buffer of a multichannel input likewise.
  const std::vector<int16_t> six = CoreExNoise(6, 6 * 1000);
  {
    tamrel::test::ScopedRuvoAllocationFailure fail(1);
    EXPECT_EQ(ResampleCoreEx_Process(h.get(), six.data(), 48000, 6, 1000, 48000, 1, out.data()),
              0);
  }
  // The six-channel frame's stereo buffer needs 2 x 1000 samples, so this failure logs its own
  // size.
  EXPECT_EQ(log.TextsContaining("size: 2000").size(), 1u);
  // With memory back the next call grows and converts.
  EXPECT_EQ(ResampleCoreEx_Process(h.get(), in.data(), 44100, 2, 882, 48000, 1, out.data()), 960);
}

TEST(ResampleCoreExTest, UnsupportedLayoutsWriteNothing) {
  ScopedCoreEx h(ResampleCoreEx_Create());
  const std::vector<int16_t> in = CoreExNoise(9, 9 * 160);
  // This room covers every case. The largest is 9 channels x (48000 x 160 / 16000 + 1) = 9 x 481.
  std::vector<int16_t> out(9 * 481, 7);
  const struct {
    int in_rate, in_channels, out_rate, out_channels;
  } cases[] = {
      {16000, 9, 48000, 1},   // no matrix row
      {16000, 9, 16000, 9},   // not even a copy
      {16000, 1, 48000, 2},   // mono to stereo
      {16000, 1, 16000, 2},
      {16000, 6, 48000, 6},   // six channels only come out as one or two
      {16000, 6, 16000, 3},
      {16000, 2, 48000, 0},
      {0, 2, 48000, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResampleCoreEx_Process(h.get(), in.data(), c.in_rate, c.in_channels, 160,
                                     c.out_rate, c.out_channels, out.data()),
              0);
  }
  EXPECT_EQ(ResampleCoreEx_Process(nullptr, in.data(), 16000, 2, 160, 48000, 1, out.data()), 0);
  // Rejected calls must leave the prefilled output untouched.
  EXPECT_EQ(out, std::vector<int16_t>(9 * 481, 7));
}

TEST(ResampleCoreExTest, CreateFailsCleanlyAndFreeAcceptsNull) {
  EXPECT_GT((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<ResampleCoreEx_Create,
                                                                     ResampleCoreEx_Free>()),
            15u);
  ResampleCoreEx_Free(nullptr);
  // Both calls must return on a null handle without doing anything.
  ResampleCoreEx_Reset(nullptr);
}

}  // namespace
