/*
 * Checks the frame conversions and sample kernels on fixed tables, on a run of anti-phase stereo
 * frames and on random data. Each table case runs twice, into a separate frame and in place, and
 * both runs must give the same samples and channel count. The kernel test compares every vector
 * path with its plain loop over whole output buffers, so a stray write past the end also fails.
 */
#include "audio/engine2/audio_frame_operations.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "testing/audio/audio_test_frames.h"

namespace tamrel::audio {
namespace {

using tamrel::test::PcmSamples;

TEST(AudioFrameOperationsTest, ConversionsTable) {
  struct Case {
    const char* name;
    std::vector<int16_t> in;
    int in_channels;
    void (*convert)(const AudioFrame& in, AudioFrame* out);
    std::vector<int16_t> out;
    int out_channels;
  };
  // Expected values follow truncation toward zero. In "average", (3 + -6) / 2 = -1.5 gives -1, and
  // two 32767s give 32767, so the sum must not wrap in 16 bits. In "mix 6 to 2", (5 * 6 + 7) / 6 =
  // 37 / 6 gives 6 and (-5 - 2) / 6 gives -1. In "odd byte dropped", three samples in two channels
  // make one instant, (7 + 8) / 2 = 7, and the unpaired 9 is dropped.
  const Case kCases[] = {
      {"average", {3, -6, -3, 0, 32767, 32767, -32768, -32768}, 2,
       [](const AudioFrame& in, AudioFrame* out) { StereoToMono(in, out, nullptr); },
       {-1, -1, 32767, -32768}, 1},
      {"duplicate", {1, -2, 32767}, 1,
       [](const AudioFrame& in, AudioFrame* out) { MonoToStereo(in, out); },
       {1, 1, -2, -2, 32767, 32767}, 2},
      {"left", {1, 2, 3, 4, -5, 6}, 2,
       [](const AudioFrame& in, AudioFrame* out) { ExtractChannel(in, out, true); }, {1, 3, -5}, 1},
      {"right", {1, 2, 3, 4, -5, 6}, 2,
       [](const AudioFrame& in, AudioFrame* out) { ExtractChannel(in, out, false); }, {2, 4, 6}, 1},
      {"mix 3 to 1", {3, 3, 4, -3, -3, -4}, 3,
       [](const AudioFrame& in, AudioFrame* out) { MixChannels(in, 3, out, 1); }, {3, -3}, 1},
      {"mix 6 to 2", {6, 6, 6, 6, 6, 7, -1, -1, -1, -1, -1, -2}, 6,
       [](const AudioFrame& in, AudioFrame* out) { MixChannels(in, 6, out, 2); },
       {6, 6, -1, -1}, 2},
      {"mix 1 to 3", {5, -7}, 1,
       [](const AudioFrame& in, AudioFrame* out) { MixChannels(in, 1, out, 3); },
       {5, 5, 5, -7, -7, -7}, 3},
      {"mix 2 to 2", {1, 2, 3, 4}, 2,
       [](const AudioFrame& in, AudioFrame* out) { MixChannels(in, 2, out, 2); }, {1, 2, 3, 4}, 2},
      {"mix 2 to 1", {3, -6, 5, 6}, 2,
       [](const AudioFrame& in, AudioFrame* out) { MixChannels(in, 2, out, 1); }, {-1, 5}, 1},
      {"odd byte dropped", {7, 8, 9}, 2,
       [](const AudioFrame& in, AudioFrame* out) { StereoToMono(in, out, nullptr); }, {7}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const AudioFrame in = tamrel::test::PcmFrame(c.in, 48000, c.in_channels);
    // Rate 16000 and timestamp 77 belong to the caller; the conversion must keep both while
    // replacing the channel count.
    AudioFrame out(0, 16000, 5);
    out.SetTimestamp(77);
    c.convert(in, &out);
    EXPECT_EQ(PcmSamples(out), c.out);
    EXPECT_EQ(out.channels(), c.out_channels);
    EXPECT_EQ(out.sample_rate(), 16000);  // the caller's
    EXPECT_EQ(out.timestamp(), 77u);
    // In place gives the same.
    AudioFrame same = tamrel::test::PcmFrame(c.in, 48000, c.in_channels);
    // The frame is both input and output, so a conversion that grows the data, as duplication
    // does, must not read samples it has already overwritten.
    c.convert(same, &same);
    EXPECT_EQ(PcmSamples(same), c.out);
    EXPECT_EQ(same.channels(), c.out_channels);
  }
}

// 30000 + 10000 saturates to 32767, -30000 - 10000 saturates to -32768, and 5 - 7 = -2 is exact.
// The three calls after the checks must leave dst alone; had any of them added, dst[2] would no
// longer be -2.
TEST(AudioFrameOperationsTest, AddSaturatedAndCorrelation) {
  int16_t dst[] = {30000, -30000, 5, 0};
  const int16_t src[] = {10000, -10000, -7, 0};
  AddSaturated(src, sizeof(src), dst);
  EXPECT_EQ(dst[0], 32767);
  EXPECT_EQ(dst[1], -32768);
  EXPECT_EQ(dst[2], -2);
  AddSaturated(src, 1, dst);  // no whole sample
  AddSaturated(nullptr, sizeof(src), dst);
  AddSaturated(src, sizeof(src), nullptr);
  EXPECT_EQ(dst[2], -2);

  // Sizes are passed in bytes, two per sample. Silent channels have no variance and must give 0,
  // as must a mono count, a 3-byte buffer holding no whole instant, and a null pointer.
  std::vector<int16_t> same, inverted, silent(200);
  for (int i = 0; i < 100; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    same.insert(same.end(), {v, v});
    inverted.insert(inverted.end(), {v, static_cast<int16_t>(-v)});
  }
  EXPECT_NEAR(StereoCorrelation(same.data(), same.size() * 2, 2), 1.0f, 1e-4f);
  EXPECT_NEAR(StereoCorrelation(inverted.data(), inverted.size() * 2, 2), -1.0f, 1e-4f);
  EXPECT_EQ(StereoCorrelation(silent.data(), silent.size() * 2, 2), 0.0f);
  EXPECT_EQ(StereoCorrelation(same.data(), same.size() * 2, 1), 0.0f);
  EXPECT_EQ(StereoCorrelation(same.data(), 3, 2), 0.0f);
  EXPECT_EQ(StereoCorrelation(nullptr, 400, 2), 0.0f);
}

// 20 ms frames at 48 kHz whose right channel is the negated left one.
TEST(AudioFrameOperationsTest, AntiPhaseStereoSwitchesToTheDifferenceAfterTwoSeconds) {
  // Each frame is 960 instants, 20 ms at 48 kHz, so frame 100 ends the 2000 ms the state watches.
  std::vector<int16_t> samples;
  for (int i = 0; i < 960; ++i) {
    const auto v = static_cast<int16_t>(10000 * std::sin(i * 0.05) + 1);
    samples.insert(samples.end(), {v, static_cast<int16_t>(-v)});
  }
  const AudioFrame in = tamrel::test::PcmFrame(samples, 48000, 2);
  StereoDownmixState state;
  AudioFrame out;
  for (int frame = 1; frame <= 110; ++frame) {
    StereoToMono(in, &out, &state);
    const std::vector<int16_t> mono = PcmSamples(out);
    ASSERT_EQ(mono.size(), 960u);
    // Until then the average of L and -L is 0; afterwards (L - (-L)) / 2 = L, the left sample.
    if (frame <= 100) {
      // The first 2000 ms average the channels away.
      for (int16_t v : mono)
        ASSERT_EQ(v, 0) << frame;
    } else {
      for (int i = 0; i < 960; ++i)
        ASSERT_EQ(mono[i], samples[2 * i]) << frame;
    }
  }
  EXPECT_TRUE(state.use_difference);

  // In-phase material keeps the average; without a state, always.
  StereoDownmixState normal_state;
  // Copying left into right makes the material in phase; (L + L) / 2 = L, so output instant 10
  // equals input sample 20.
  for (int i = 0; i < 960; ++i)
    samples[2 * i + 1] = samples[2 * i];
  const AudioFrame in_phase = tamrel::test::PcmFrame(samples, 48000, 2);
  for (int frame = 0; frame < 110; ++frame)
    StereoToMono(in_phase, &out, &normal_state);
  EXPECT_FALSE(normal_state.use_difference);
  EXPECT_EQ(PcmSamples(out)[10], samples[20]);
  // Without a state, the anti-phase input still averages to 0 even after 110 frames.
  for (int frame = 0; frame < 110; ++frame)
    StereoToMono(in, &out, nullptr);
  EXPECT_EQ(PcmSamples(out)[10], 0);
}

// Every vector path against its loop, on random data in odd-length calls at
// shifting unaligned offsets, and in place.
TEST(AudioFrameOperationsTest, VectorPathsGiveTheLoopsResults) {
  // A fixed seed makes every failing round reproducible.
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  const size_t kMax = 1001;
  std::vector<int16_t> in(2 * kMax + 16), dst_base(2 * kMax + 16);
  for (auto& v : in)
    v = static_cast<int16_t>(sample(rng));
  for (auto& v : dst_base)
    v = static_cast<int16_t>(sample(rng));
  for (int round = 0; round < 400; ++round) {
    // n is odd, from 1 to 999, and at shifts the buffers by 0 to 6 samples. Odd lengths leave a
    // tail after any even-sized vector step, and the start addresses vary in alignment.
    const size_t n = 1 + 2 * (rng() % (kMax / 2));
    const size_t at = rng() % 7;
    // Outputs are zeroed each round and sized for duplication, which writes 2n samples; comparing
    // whole vectors catches any write beyond the result.
    std::vector<int16_t> vector_out(4 * kMax + 16), loop_out(4 * kMax + 16);
    for (bool flag : {false, true}) {
      DownmixStereo(in.data() + at, n, flag, vector_out.data() + at);
      DownmixStereoLoop(in.data() + at, n, flag, loop_out.data() + at);
      ASSERT_EQ(vector_out, loop_out) << "downmix " << n;
      ExtractStereoChannel(in.data() + at, n, flag, vector_out.data() + at);
      ExtractStereoChannelLoop(in.data() + at, n, flag, loop_out.data() + at);
      ASSERT_EQ(vector_out, loop_out) << "extract " << n;
    }
    DuplicateMono(in.data() + at, n, vector_out.data() + at);
    DuplicateMonoLoop(in.data() + at, n, loop_out.data() + at);
    ASSERT_EQ(vector_out, loop_out) << "duplicate " << n;
    // Both destinations start from the same random samples, so the sums also exercise saturation.
    std::vector<int16_t> vector_dst = dst_base, loop_dst = dst_base;
    AddSaturatedSamples(in.data() + at, n, vector_dst.data() + at);
    AddSaturatedLoop(in.data() + at, n, loop_dst.data() + at);
    ASSERT_EQ(vector_dst, loop_dst) << "add " << n;
  }
  // In place: the kernels see overlapping buffers and take their loops.
  std::vector<int16_t> buffer(in.begin(), in.begin() + 2 * kMax);
  std::vector<int16_t> expected(2 * kMax);
  DuplicateMonoLoop(in.data(), kMax, expected.data());
  DuplicateMono(buffer.data(), kMax, buffer.data());
  EXPECT_EQ(buffer, expected);
}

}  // namespace
}  // namespace tamrel::audio
