// The synthesiser's noise source and tensor routines.
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ncnn/ncnn_test_support.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/test_voice.h"

namespace tamrel::kelvora::tts {
namespace {

using ncnn_test::MakeMat;

// Each seed gets a fresh generator, so the listed values are its first outputs in order, and the
// seed is printed on a mismatch.
TEST(SynthesisNoiseGeneratorTest, GivesThePublishedSplitMix64Values) {
  struct Case {
    uint64_t seed;
    std::vector<uint64_t> outputs;
  };
  const Case kCases[] = {
      {1234, {13478418381427711195ull, 10936887474700444964ull}},
      {1234567, {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull}},
  };
  for (const Case& c : kCases) {
    SynthesisNoiseGenerator generator(c.seed);
    for (uint64_t expected : c.outputs)
      EXPECT_EQ(generator.Next(), expected) << c.seed;
  }
}

// A default-seeded generator must yield the three reference pairs in order; 1e-6 absorbs float
// rounding.
TEST(SynthesisNoiseGeneratorTest, NormalPairsMatchPython) {
  const auto expected = test_voice::NoisePairs();
  ASSERT_EQ(expected.size(), 3u);
  SynthesisNoiseGenerator generator;
  for (const auto& [cosine, sine] : expected) {
    const auto pair = generator.NextNormalPair();
    EXPECT_NEAR(pair.first, cosine, 1e-6);
    EXPECT_NEAR(pair.second, sine, 1e-6);
  }
}

// The expectation comes from a second default-seeded generator, so this relies on
// MakeDurationNoise starting from the default seed on every call. Its 6 values fill a 3×2 map:
// pair j lands at flat positions 2j and 2j+1, so row y, column x holds members[3*y+x] times the
// scale. For example, row 1, column 0 is members[3], the second member of pair 1.
TEST(MakeDurationNoiseTest, PairsFillTheRowsInMemoryOrder) {
  SynthesisNoiseGenerator generator;
  std::vector<float> members;
  for (int j = 0; j < 3; ++j) {
    const auto pair = generator.NextNormalPair();
    members.push_back(pair.first);
    members.push_back(pair.second);
  }
  const ncnn::Mat noise = MakeDurationNoise(3, 0.5f);
  ASSERT_EQ(noise.w, 3);
  ASSERT_EQ(noise.h, 2);
  ASSERT_EQ(noise.c, 1);
  // Rows [cos0, sin0, cos1] and [sin1, cos2, sin2].
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(noise.row(y)[x], 0.5f * members[3 * y + x]) << y << "," << x;
  }
  // Equal results from two identical calls show that no generator state carries over between
  // calls; a zero scale gives all zeros.
  EXPECT_EQ(ncnn_test::MatValues(MakeDurationNoise(3, 0.5f)), ncnn_test::MatValues(noise));
  for (float value : ncnn_test::MatValues(MakeDurationNoise(5, 0.f)))
    EXPECT_EQ(value, 0.f);
}

// Each case gets its own capture, so exactly one matching error line is counted per rejected
// tensor. With w, h and d all at INT_MAX, the element count exceeds what size_t holds.
TEST(CheckFloatTensorTest, RefusesWhatCannotBeReadAsFloats) {
  ncnn::Mat packed(2, 2, size_t{16}, 4, nullptr);
  ncnn::Mat half(2, 2, size_t{2}, nullptr);
  ncnn::Mat no_rows = MakeMat(2, 2, {1, 2, 3, 4});
  no_rows.h = 0;
  ncnn::Mat huge = MakeMat(2, 2, {1, 2, 3, 4});
  huge.w = huge.h = huge.d = INT_MAX;
  struct Case {
    const char* what;
    ncnn::Mat m;
    const char* line;
  };
  const Case kCases[] = {
      {"empty", ncnn::Mat(), "latent tensor is empty"},
      {"packed", packed, "latent tensor has an unsupported packing layout"},
      {"fp16", half, "latent tensor has an unsupported packing layout"},
      {"no rows", no_rows, "latent tensor has invalid dimensions"},
      {"too large", huge, "latent tensor size cannot be represented"},
  };
  for (const Case& c : kCases) {
    tamrel::test::ScopedLogSinkCapture capture;
    size_t plane = 7, total = 7;
    EXPECT_EQ(CheckFloatTensor(c.m, "latent", &plane, &total), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
  }
  size_t plane = 0, total = 0;
  // 3×2×4 gives plane = 3*2 = 6 and total = 6*4 = 24. Total counts real values only, not channel
  // padding.
  ASSERT_EQ(CheckFloatTensor(MakeMat(3, 2, 4, std::vector<float>(24, 0.f)), "latent", &plane, &total), 0);
  EXPECT_EQ(plane, 6u);
  EXPECT_EQ(total, 24u);
}

// Both mats hold 0..8 in flat order, one across padded channels and one in a single channel.
TEST(CopyTensorRangeTest, WalksAcrossChannelsInFlatOrder) {
  // Channels of 3 values are 4 floats apart (padded to 16 bytes).
  const ncnn::Mat channels = MakeMat(3, 1, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_GT(channels.cstep, 3u);
  const ncnn::Mat rows = MakeMat(3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  for (const ncnn::Mat& m : {channels, rows}) {
    std::vector<float> out = {-1};
    // Offset 2 with count 5 appends the values 2..6 after the existing -1, so the output is
    // appended to, not replaced.
    ASSERT_EQ(CopyTensorRange(m, "mean", 2, 5, 9, &out), 0);
    EXPECT_EQ(out, (std::vector<float>{-1, 2, 3, 4, 5, 6}));
    // Offset equal to the total with count 0 is accepted and appends nothing.
    ASSERT_EQ(CopyTensorRange(m, "mean", 9, 0, 9, &out), 0);
    EXPECT_EQ(out.size(), 6u);
  }
  struct Case {
    const char* what;
    size_t offset, count, expected_total;
  };
  // 10 > 9, 5+5 = 10 > 9, and 8 does not match the tensor's 9 values. Each case fails with one
  // line and leaves out empty.
  const Case kCases[] = {
      {"offset past the end", 10, 0, 9},
      {"count past the end", 5, 5, 9},
      {"another total", 0, 1, 8},
  };
  for (const Case& c : kCases) {
    tamrel::test::ScopedLogSinkCapture capture;
    std::vector<float> out;
    EXPECT_EQ(CopyTensorRange(channels, "mean", c.offset, c.count, c.expected_total, &out), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining("mean tensor range is invalid").size(), 1u) << c.what;
    EXPECT_TRUE(out.empty());
  }
  tamrel::test::ScopedLogSinkCapture capture;
  EXPECT_EQ(CopyTensorRange(channels, "mean", 0, 1, 9, nullptr), -1);
  EXPECT_EQ(capture.LinesContaining("mean output must not be null").size(), 1u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
