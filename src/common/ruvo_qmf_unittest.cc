/*
 * Checks the fixed-point two-band QMF split and merge bit for bit against the reference functions.
 * Each of five int16 signals (100 frames of 640 samples) runs frame by frame through both analysis
 * and synthesis, and each side carries its own six-word filter states across frames. The 32-bit
 * scaled product and the all-pass cascade are then checked on edge values. Last, lengths above the
 * frame size, and a length of one, must leave every output buffer untouched.
 */
#include "src/common/ruvo_qmf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/reference_qmf.h"
#include "testing/dsp/test_signals.h"

namespace {

// One 640-sample frame splits into two bands of 320 samples, which is why the band arrays below
// hold 320.
constexpr int kQmfFrame = 640;
constexpr int kQmfFrames = 100;

struct QmfSignal {
  const char* name;
  std::vector<int16_t> samples;
};

std::vector<QmfSignal> QmfSignals() {
  // 640 × 100 = 64000 samples per signal, so every signal fills exactly kQmfFrames frames.
  const size_t length = static_cast<size_t>(kQmfFrame) * kQmfFrames;
  // A fixed seed makes the noise, and any failing frame, repeat from run to run.
  tamrel::test::SignalRandom random(72);
  std::vector<QmfSignal> signals;
  signals.push_back({"noise", tamrel::test::ToS16(tamrel::test::WhiteNoise(random, length, 6000))});
  signals.push_back(
      {"sweep", tamrel::test::ToS16(tamrel::test::LogSweep(32000, 20, 15990, 20000, length))});
  // Full-scale squares overdrive the bands: both saturate.
  signals.push_back(
      {"square 1 kHz", tamrel::test::ToS16(tamrel::test::Square(32000, 1000, 32767, length))});
  signals.push_back(
      {"square 7.3 kHz", tamrel::test::ToS16(tamrel::test::Square(32000, 7300, 32767, length))});
  // (i / 3) % 2 holds each extreme for three samples: i = 0…2 give INT16_MAX, i = 3…5 give
  // INT16_MIN, and so on.
  std::vector<int16_t> extremes(length);
  for (size_t i = 0; i < length; ++i)
    extremes[i] = (i / 3) % 2 ? INT16_MIN : INT16_MAX;
  signals.push_back({"alternating extremes", extremes});
  return signals;
}

TEST(RuvoQmfTest, AnalysisAndSynthesisAreBitExactAgainstThePublishedBank) {
  for (const QmfSignal& signal : QmfSignals()) {
    // Rows 0 and 1 are the analysis states and rows 2 and 3 the synthesis states. They are
    // compared only after the last frame, so a state that drifts while outputs still match is
    // caught.
    int32_t ours[4][6] = {};
    int32_t theirs[4][6] = {};
    bool saturated = false;
    for (int f = 0; f < kQmfFrames; ++f) {
      const int16_t* frame = signal.samples.data() + f * kQmfFrame;
      int16_t low[320], high[320], ref_low[320], ref_high[320];
      RuvoQmf_Analysis(frame, kQmfFrame, low, high, ours[0], ours[1]);
      WebRtcSpl_AnalysisQMF(frame, kQmfFrame, ref_low, ref_high, theirs[0], theirs[1]);
      ASSERT_EQ(0, std::memcmp(low, ref_low, sizeof(low))) << signal.name << " frame " << f;
      ASSERT_EQ(0, std::memcmp(high, ref_high, sizeof(high))) << signal.name << " frame " << f;
      // Records whether any frame pushed the low band to INT16_MAX or the high band to INT16_MIN.
      // Only the square signals are required to do so.
      saturated = saturated || std::count(low, low + 320, INT16_MAX) > 0 ||
                  std::count(high, high + 320, INT16_MIN) > 0;
      int16_t out[640], ref_out[640];
      // Both synthesis calls get the same bands, which the assertions above proved identical, so a
      // mismatch here points at synthesis alone.
      RuvoQmf_Synthesis(low, high, 320, out, ours[2], ours[3]);
      WebRtcSpl_SynthesisQMF(low, high, 320, ref_out, theirs[2], theirs[3]);
      ASSERT_EQ(0, std::memcmp(out, ref_out, sizeof(out))) << signal.name << " frame " << f;
    }
    EXPECT_EQ(0, std::memcmp(ours, theirs, sizeof(ours))) << signal.name;
    // Compares only the first six characters, so both "square" signals match.
    if (std::strncmp(signal.name, "square", 6) == 0) {
      EXPECT_TRUE(saturated) << signal.name;
    }
  }
}

// floor(d / 2^16)·c + floor((d mod 2^16)·c / 2^16), in 64 bits.
int64_t ExactQmfProduct(uint16_t c, int32_t d) {
  // The low 16 bits (wide & 0xFFFF) are non-negative even for negative d, so subtracting them
  // leaves an exact multiple of 65536. For d = -1 and c = 1: low = 0xFFFF, high = -1, result = -1
  // + (65535 >> 16) = -1. The low product can reach 65535², which needs 64 bits.
  const int64_t wide = d;
  const int64_t high = (wide - (wide & 0xFFFF)) / 65536;
  return high * c + (((wide & 0xFFFF) * c) >> 16);
}

TEST(RuvoQmfTest, AllPassProductRuleHoldsOnEdgeDifferences) {
  // Mixes both 32-bit ends with values whose low half is all ones, where truncating the low
  // product matters most.
  const int32_t kDifferences[] = {INT32_MAX, -INT32_MAX, INT32_MIN, 0,      -1,     1,
                                  0xFFFF,    -0xFFFF,    0x1234FFFF, -65537, 0x7FFF0000,
                                  static_cast<int32_t>(0x8000FFFFu)};
  const uint16_t kCoefficients[] = {0, 1, 6418, 21333, 36982, 49062, 57261, 63010, 65535};
  for (int32_t d : kDifferences) {
    for (uint16_t c : kCoefficients)
      EXPECT_EQ(RuvoQmf_ScaledProduct(c, d), ExactQmfProduct(c, d)) << c << " x " << d;
  }

  // The cascade on the same extremes, with saturating differences, equals
  // the published allpass filter.
  const uint16_t kSet[3] = {6418, 36982, 57261};
  // Five copies of the 12 differences make a 60-sample run, so state carries through repeated
  // extremes.
  std::vector<int32_t> data(std::begin(kDifferences), std::end(kDifferences));
  for (int i = 0; i < 4; ++i)
    data.insert(data.end(), std::begin(kDifferences), std::end(kDifferences));
  std::vector<int32_t> reference_data = data;
  std::vector<int32_t> out(data.size());
  std::vector<int32_t> reference_out(data.size());
  // Starting states at both 32-bit ends make the first differences overflow unless they saturate.
  int32_t state[6] = {INT32_MAX, INT32_MIN, 5, -5, 0, 0};
  int32_t reference_state[6] = {INT32_MAX, INT32_MIN, 5, -5, 0, 0};
  RuvoQmf_AllPass(data.data(), static_cast<int>(data.size()), out.data(), kSet, state);
  WebRtcSpl_AllPassQMF(reference_data.data(), reference_data.size(), reference_out.data(), kSet,
                       reference_state);
  EXPECT_EQ(out, reference_out);
  // The input arrays are compared too, so both filters must leave their input buffers in the same
  // state.
  EXPECT_EQ(data, reference_data);
  EXPECT_EQ(0, std::memcmp(state, reference_state, sizeof(state)));
}

// 642 and 321 are one above the 640-sample frame and its 320-sample band, and 1 is far below. Each
// call must write nothing, so every output keeps its 7 fill.
TEST(RuvoQmfTest, LengthsBeyondTheScratchWriteNothing) {
  std::vector<int16_t> in(642, 1000);
  std::vector<int16_t> low(400, 7), high(400, 7), out(800, 7);
  int32_t s1[6] = {}, s2[6] = {};
  RuvoQmf_Analysis(in.data(), 642, low.data(), high.data(), s1, s2);
  RuvoQmf_Synthesis(in.data(), in.data(), 321, out.data(), s1, s2);
  RuvoQmf_Analysis(in.data(), 1, low.data(), high.data(), s1, s2);
  EXPECT_EQ(std::count(low.begin(), low.end(), 7), 400);
  EXPECT_EQ(std::count(high.begin(), high.end(), 7), 400);
  EXPECT_EQ(std::count(out.begin(), out.end(), 7), 800);
}

}  // namespace
