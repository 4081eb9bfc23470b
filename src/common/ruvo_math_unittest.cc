/*
 * Tests the sample-format, decibel, frame-measure, interleaving, complex multiply-accumulate,
 * selection, min/max and wall-clock helpers of ruvo_math.h, each against a plain or
 * double-precision reference computed inline. Case tables pin the edges: empty and negative
 * counts, null pointers, NaN, infinities, signed zeros and clipping. Seeded SignalRandom
 * generators drive the randomized comparisons, so a failure repeats with the same data. Tests that
 * call RuvoCpu_SetBaselineOnly run their checks in both vector forms and set it back to 0
 * afterwards. The selection scratch buffer is created once, reused for every rank and size, and
 * freed at the end.
 */
#include "src/common/ruvo_math.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/time/time.h"
#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_min_max.h"
#include "testing/base/virtual_clock.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/test_signals.h"

namespace {

// Infinity and quiet NaN, used as inputs throughout the case tables.
constexpr float kMathInf = std::numeric_limits<float>::infinity();
constexpr float kMathNan = std::numeric_limits<float>::quiet_NaN();

// Averaging truncates toward zero rather than flooring. The sum of 3 and -6 is -3, which halves to
// -1, and 5 plus 6 gives 5. The two full-scale pairs expect 32767 and -32768, so their sums must
// not wrap in 16 bits.
TEST(RuvoMathTest, StereoToMonoAveragesTowardZero) {
  struct Case {
    int16_t left;
    int16_t right;
    int16_t mono;
  };
  const Case kCases[] = {{32767, 32767, 32767}, {-32768, -32768, -32768}, {-1, 0, 0},
                         {3, -6, -1},           {-3, 0, -1},              {5, 6, 5}};
  for (const Case& c : kCases) {
    const int16_t in[2] = {c.left, c.right};
    int16_t out = 7;
    RuvoMath_S16StereoToMono(&out, in, 1);
    EXPECT_EQ(out, c.mono) << c.left << " " << c.right;
  }
  // With a count of 0 the output keeps its preset 7, so nothing is written.
  int16_t untouched = 7;
  const int16_t pair[2] = {1, 1};
  RuvoMath_S16StereoToMono(&untouched, pair, 0);
  EXPECT_EQ(untouched, 7);
}

// Mono-to-stereo runs with the output being the input buffer: three samples fill six slots and
// each must come out doubled in order. Stereo-to-mono in place gives (4+6)/2 = 5 and (-4-7)/2 =
// -5.5, which truncates to -5.
TEST(RuvoMathTest, MonoToStereoDuplicatesAlsoInPlace) {
  std::vector<int16_t> buffer = {1, -2, 3, 0, 0, 0};
  RuvoMath_S16MonoToStereo(buffer.data(), buffer.data(), 3);
  EXPECT_EQ(buffer, (std::vector<int16_t>{1, 1, -2, -2, 3, 3}));
  std::vector<int16_t> stereo = {4, 6, -4, -7};
  RuvoMath_S16StereoToMono(stereo.data(), stereo.data(), 2);
  EXPECT_EQ(stereo[0], 5);
  EXPECT_EQ(stereo[1], -5);
}

// Each converter has a floor. An amplitude or power that is zero, negative, NaN or minus infinity
// gives -90.3 dB, and decibels that are infinite in either sign or NaN give 0. The S16 forms take
// 32768 as full scale, so 3276.8 is -20 dB and -85 dB is 32768 × 10^(-85/20) ≈ 1.84268.
TEST(RuvoMathTest, DecibelConversionsKeepTheFloorAndRejectNonFiniteLevels) {
  struct Case {
    const char* name;
    float (*function)(float);
    float in;
    float expected;
  };
  const Case kCases[] = {
      {"AmplitudeToDb", RuvoMath_AmplitudeToDb, 0.0f, -90.3f},
      {"AmplitudeToDb", RuvoMath_AmplitudeToDb, kMathNan, -90.3f},
      {"AmplitudeToDb", RuvoMath_AmplitudeToDb, 1.0f, 0.0f},
      {"AmplitudeToDb", RuvoMath_AmplitudeToDb, 0.1f, -20.0f},
      {"S16AmplitudeToDb", RuvoMath_S16AmplitudeToDb, 0.0f, -90.3f},
      {"S16AmplitudeToDb", RuvoMath_S16AmplitudeToDb, kMathNan, -90.3f},
      {"S16AmplitudeToDb", RuvoMath_S16AmplitudeToDb, 32768.0f, 0.0f},
      {"S16AmplitudeToDb", RuvoMath_S16AmplitudeToDb, 3276.8f, -20.0f},
      {"PowerToDb", RuvoMath_PowerToDb, -1.0f, -90.3f},
      {"PowerToDb", RuvoMath_PowerToDb, 0.0f, -90.3f},
      {"PowerToDb", RuvoMath_PowerToDb, kMathNan, -90.3f},
      {"PowerToDb", RuvoMath_PowerToDb, -kMathInf, -90.3f},
      {"PowerToDb", RuvoMath_PowerToDb, 100.0f, 20.0f},
      {"DbToAmplitude", RuvoMath_DbToAmplitude, kMathInf, 0.0f},
      {"DbToAmplitude", RuvoMath_DbToAmplitude, -kMathInf, 0.0f},
      {"DbToAmplitude", RuvoMath_DbToAmplitude, kMathNan, 0.0f},
      {"DbToAmplitude", RuvoMath_DbToAmplitude, -20.0f, 0.1f},
      {"DbToAmplitude", RuvoMath_DbToAmplitude, 0.0f, 1.0f},
      {"DbToS16Amplitude", RuvoMath_DbToS16Amplitude, kMathInf, 0.0f},
      {"DbToS16Amplitude", RuvoMath_DbToS16Amplitude, -kMathInf, 0.0f},
      {"DbToS16Amplitude", RuvoMath_DbToS16Amplitude, 0.0f, 32768.0f},
      {"DbToS16Amplitude", RuvoMath_DbToS16Amplitude, -85.0f, 1.84268f},
      {"DbToPower", RuvoMath_DbToPower, kMathInf, 0.0f},
      {"DbToPower", RuvoMath_DbToPower, -kMathInf, 0.0f},
      {"DbToPower", RuvoMath_DbToPower, kMathNan, 0.0f},
      {"DbToPower", RuvoMath_DbToPower, 20.0f, 100.0f},
  };
  for (const Case& c : kCases) {
    // One loop checks all six converters through the function pointer. The bound is absolute 1e-4
    // near zero and relative 1e-5 elsewhere; for -90.3 it is about 9.0e-4.
    const float out = c.function(c.in);
    // The fast logarithm is good to about 1e-6 in log10, 2e-5 dB.
    const float tolerance = std::max(1e-4f, std::fabs(c.expected) * 1e-5f);
    EXPECT_NEAR(out, c.expected, tolerance) << c.name << "(" << c.in << ")";
  }
}

// Steps of 0.37 dB from -90 to 90 (487 points) check both directions against pow and log10 in
// double. The power forms are fed the square of the amplitude, so their decibels follow 10·log10.
TEST(RuvoMathTest, DecibelConversionsFollowLog10AcrossTheRange) {
  for (double db = -90.0; db <= 90.0; db += 0.37) {
    const double amplitude = std::pow(10.0, db / 20.0);
    EXPECT_NEAR(RuvoMath_AmplitudeToDb(static_cast<float>(amplitude)), db, 1e-4) << db;
    EXPECT_NEAR(RuvoMath_PowerToDb(static_cast<float>(amplitude * amplitude)), db, 1e-4) << db;
    EXPECT_NEAR(RuvoMath_DbToAmplitude(static_cast<float>(db)), amplitude, amplitude * 1e-5) << db;
    EXPECT_NEAR(RuvoMath_DbToPower(static_cast<float>(db)), amplitude * amplitude,
                amplitude * amplitude * 1e-5)
        << db;
  }
}

// Full scale -32768 gives a 0 dB peak and RMS and a mean square of exactly 32768² = 1073741824.
// Silence must give the floor exactly, not a nearby value.
TEST(RuvoMathTest, FrameMeasuresMatchDoublePrecisionAndTheirEdges) {
  const std::vector<int16_t> full(160, -32768);
  const RuvoPeakRmsDb full_levels = RuvoMath_S16PeakRmsDb(full.data(), 160);
  EXPECT_NEAR(full_levels.peak_db, 0.0f, 1e-4f);
  EXPECT_NEAR(full_levels.rms_db, 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(RuvoMath_S16MaxAbs(full.data(), 160), 32768.0f);
  EXPECT_FLOAT_EQ(RuvoMath_S16MeanSquare(full.data(), 160), 1073741824.0f);

  const std::vector<int16_t> zeros(160, 0);
  const RuvoPeakRmsDb zero_levels = RuvoMath_S16PeakRmsDb(zeros.data(), 160);
  EXPECT_EQ(zero_levels.peak_db, -90.3f);
  EXPECT_EQ(zero_levels.rms_db, -90.3f);
  // Counts of 0 and -1 must return the floor or 0 without reading the data. Every helper except
  // the PeakRmsDb call is given a null pointer here.
  for (int n : {0, -1}) {
    const RuvoPeakRmsDb empty = RuvoMath_S16PeakRmsDb(full.data(), n);
    EXPECT_EQ(empty.peak_db, -90.3f);
    EXPECT_EQ(empty.rms_db, -90.3f);
    EXPECT_EQ(RuvoMath_Mean(nullptr, n), 0.0f);
    EXPECT_EQ(RuvoMath_MaxAbs(nullptr, n), 0.0f);
    EXPECT_EQ(RuvoMath_S16MaxAbs(nullptr, n), 0.0f);
    EXPECT_EQ(RuvoMath_S16MeanSquare(nullptr, n), 0.0f);
    EXPECT_EQ(RuvoMath_Rms(nullptr, n), 0.0f);
  }

  // Odd lengths exercise the tails of the four-lane sums.
  tamrel::test::SignalRandom random(67);
  for (int n : {1, 3, 160, 441, 1920}) {
    std::vector<float> x(static_cast<size_t>(n));
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      // Gaussian noise around 50 with spread 1000 stays far inside the int16 range after rounding,
      // so the S16 copy needs no clipping.
      x[static_cast<size_t>(i)] = static_cast<float>(random.Gaussian() * 1000.0 + 50.0);
      s[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(x[static_cast<size_t>(i)]));
    }
    // Double-precision references: the sum for the mean, the squares for RMS and mean square, and
    // the peak of each copy.
    double sum = 0.0;
    double squares = 0.0;
    double s_squares = 0.0;
    double max_abs = 0.0;
    double s_max_abs = 0.0;
    for (int i = 0; i < n; ++i) {
      const double v = x[static_cast<size_t>(i)];
      const double w = s[static_cast<size_t>(i)];
      sum += v;
      squares += v * v;
      s_squares += w * w;
      max_abs = std::max(max_abs, std::fabs(v));
      s_max_abs = std::max(s_max_abs, std::fabs(w));
    }
    // The mean gets an absolute 1e-3 and the square-based measures a relative 1e-5. The peaks must
    // agree to float precision, and dB levels are taken against 32768 as full scale.
    EXPECT_NEAR(RuvoMath_Mean(x.data(), n), sum / n, 1e-3) << n;
    EXPECT_NEAR(RuvoMath_Rms(x.data(), n), std::sqrt(squares / n), std::sqrt(squares / n) * 1e-5)
        << n;
    EXPECT_FLOAT_EQ(RuvoMath_MaxAbs(x.data(), n), static_cast<float>(max_abs)) << n;
    EXPECT_FLOAT_EQ(RuvoMath_S16MaxAbs(s.data(), n), static_cast<float>(s_max_abs)) << n;
    EXPECT_NEAR(RuvoMath_S16MeanSquare(s.data(), n), s_squares / n, s_squares / n * 1e-5) << n;
    const RuvoPeakRmsDb levels = RuvoMath_S16PeakRmsDb(s.data(), n);
    EXPECT_NEAR(levels.peak_db, 20.0 * std::log10(s_max_abs / 32768.0), 1e-4) << n;
    EXPECT_NEAR(levels.rms_db, 20.0 * std::log10(std::sqrt(s_squares / n) / 32768.0), 1e-4) << n;
  }
}

// The dot product works in pairs and drops an odd last element. With three elements it gives 1·4 +
// 2·5 = 14, the same as with two, and one element gives 0.
TEST(RuvoMathTest, DotProductLeavesOutAnOddLastElement) {
  const float a[3] = {1.0f, 2.0f, 3.0f};
  const float b[3] = {4.0f, 5.0f, 6.0f};
  EXPECT_EQ(RuvoMath_DotProduct(a, b, 3), 14.0f);
  EXPECT_EQ(RuvoMath_DotProduct(a, b, 2), 14.0f);
  EXPECT_EQ(RuvoMath_DotProduct(a, b, 1), 0.0f);
  EXPECT_EQ(RuvoMath_DotProduct(a, b, 0), 0.0f);

  tamrel::test::SignalRandom random(160);
  for (int n : {64, 80, 128, 160, 161}) {
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x)
      v = static_cast<float>(random.Gaussian());
    double energy = 0.0;
    // n & ~1 rounds the length down to even, so for 161 the reference sums the first 160 squares.
    for (int k = 0; k < (n & ~1); ++k)
      energy += static_cast<double>(x[static_cast<size_t>(k)]) * x[static_cast<size_t>(k)];
    EXPECT_NEAR(RuvoMath_DotProduct(x.data(), x.data(), n), energy, energy * 1e-5) << n;
  }
}

// A counts as less only when the gap exceeds the tolerance. A gap of 0.02 - 0.019995 = 5e-6 counts
// as equal, while 0.02 - 0.0199 = 1e-4 counts as less. NaN on either side is never less, but minus
// infinity is.
TEST(RuvoMathTest, IsLessNeedsMoreThanTheTolerance) {
  struct Case {
    float a;
    float b;
    bool less;
  };
  const Case kCases[] = {{0.02f, 0.02f, false},   {0.019995f, 0.02f, false},
                         {0.0199f, 0.02f, true},  {0.03f, 0.02f, false},
                         {-1.0f, 0.0f, true},     {kMathNan, 1.0f, false},
                         {1.0f, kMathNan, false}, {-kMathInf, 0.0f, true}};
  for (const Case& c : kCases)
    EXPECT_EQ(RuvoMath_IsLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// One-pass updates over 100000 samples (mean 3, deviation 2) must match a two-pass mean and sum of
// squared deviations. That sum is not divided by the count.
TEST(RuvoMathTest, RunningStatisticsAgreeWithTwoPasses) {
  tamrel::test::SignalRandom random(100000);
  std::vector<float> x(100000);
  for (float& v : x)
    v = static_cast<float>(3.0 + 2.0 * random.Gaussian());
  int count = 0;
  float mean = 0.0f;
  float sum = 0.0f;
  for (float v : x) {
    ++count;
    // The new mean is computed first because the variance-sum update takes both the mean before
    // and the mean after this sample. mean is replaced only after that.
    const float mean_after = RuvoMath_RunningMean(count, mean, v);
    sum = RuvoMath_RunningVarianceSum(count, sum, mean, mean_after, v);
    mean = mean_after;
  }
  double exact_mean = 0.0;
  for (float v : x)
    exact_mean += v;
  exact_mean /= static_cast<double>(x.size());
  double exact_sum = 0.0;
  for (float v : x)
    exact_sum += (v - exact_mean) * (v - exact_mean);
  EXPECT_NEAR(mean, exact_mean, 1e-4);
  EXPECT_NEAR(sum, exact_sum, exact_sum * 1e-4);
  // A count of 0 returns 0 whatever the other inputs; a count of 1 makes the mean equal to the
  // sample.
  EXPECT_EQ(RuvoMath_RunningMean(0, 5.0f, 1.0f), 0.0f);
  EXPECT_EQ(RuvoMath_RunningVarianceSum(0, 5.0f, 1.0f, 1.0f, 2.0f), 0.0f);
  EXPECT_EQ(RuvoMath_RunningMean(1, 5.0f, 1.0f), 1.0f);
}

// Conversion clamps to the int16 range and truncates toward zero: 1.9 gives 1, -1.9 gives -1 and
// 32767.9 gives 32767. NaN goes to -32768, including 0 × infinity. 1.0 scaled by 32768 clamps to
// 32767, while -1.0 reaches -32768 exactly.
TEST(RuvoMathTest, FloatToS16ClampsThenTruncates) {
  struct Case {
    float in;
    float scale;
    int16_t out;
  };
  const Case kCases[] = {
      {1.9f, 1.0f, 1},           {-1.9f, 1.0f, -1},          {40000.0f, 1.0f, 32767},
      {-40000.0f, 1.0f, -32768}, {kMathNan, 1.0f, -32768},   {kMathInf, 1.0f, 32767},
      {-kMathInf, 1.0f, -32768}, {32767.9f, 1.0f, 32767},    {-32768.5f, 1.0f, -32768},
      {-32767.9f, 1.0f, -32767}, {0.5f, 32768.0f, 16384},    {-1.0f, 32768.0f, -32768},
      {1.0f, 32768.0f, 32767},   {0.0f, kMathInf, -32768},
  };
  // One sample, and a block of eleven (eight side by side and a tail), in
  // the baseline and the offered forms.
  for (int baseline : {1, 0}) {
    // Baseline 1 first, then 0, so every case of the table runs in both forms.
    RuvoCpu_SetBaselineOnly(baseline);
    for (const Case& c : kCases) {
      int16_t out = 7;
      RuvoMath_FloatToS16(&out, &c.in, 1, c.scale);
      EXPECT_EQ(out, c.out) << c.in << " x " << c.scale;
      const std::vector<float> block(11, c.in);
      std::vector<int16_t> outs(12, 7);
      RuvoMath_FloatToS16(outs.data(), block.data(), 11, c.scale);
      std::vector<int16_t> expected(11, c.out);
      expected.push_back(7);  // nothing past the block
      EXPECT_EQ(outs, expected) << c.in << " x " << c.scale << " baseline " << baseline;
    }
  }
  // Set back to 0 for the checks and tests that follow.
  RuvoCpu_SetBaselineOnly(0);
  const float one = 1.0f;
  int16_t untouched = 7;
  RuvoMath_FloatToS16(&untouched, &one, 0, 1.0f);
  EXPECT_EQ(untouched, 7);

  const int16_t samples[4] = {-32768, -1, 0, 32767};
  float scaled[4];
  // 1/32768 is a power of two, so each product is exact and EXPECT_EQ can compare the results.
  RuvoMath_S16ToFloat(scaled, samples, 4, 1.0f / 32768.0f);
  EXPECT_EQ(scaled[0], -1.0f);
  EXPECT_EQ(scaled[1], -1.0f / 32768.0f);
  EXPECT_EQ(scaled[2], 0.0f);
  EXPECT_EQ(scaled[3], 32767.0f / 32768.0f);
}

// Shared by the int16 and float forms. Planes have a fixed stride of 1920 samples per channel, so
// channel c, frame i sits at c·1920 + i, while interleaved data keeps it at i·channels + c.
template <typename Sample>
void ExpectRuvoPlaneRoundTrip(void (*deinterleave)(Sample*, const Sample*, int, int),
                              void (*interleave)(Sample*, const Sample*, int, int)) {
  for (int channels = 1; channels <= 8; ++channels) {
    for (int frames : {1, 160, 1920}) {
      const size_t total = static_cast<size_t>(channels) * static_cast<size_t>(frames);
      std::vector<Sample> in(total);
      for (size_t i = 0; i < total; ++i)
        in[i] = static_cast<Sample>(static_cast<int>(i % 30011) - 15000);
      // Planes are preset to 1 so that a write past the frame count inside a plane is caught.
      std::vector<Sample> planes(static_cast<size_t>(channels) * 1920, Sample(1));
      deinterleave(planes.data(), in.data(), channels, frames);
      for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
          ASSERT_EQ(planes[static_cast<size_t>(c * 1920 + i)],
                    in[static_cast<size_t>(i * channels + c)])
              << channels << " channels, frame " << i;
        }
        if (frames < 1920) {
          EXPECT_EQ(planes[static_cast<size_t>(c * 1920 + frames)], Sample(1));
        }
      }
      std::vector<Sample> out(total, Sample(0));
      interleave(out.data(), planes.data(), channels, frames);
      EXPECT_EQ(out, in) << channels << " channels, " << frames << " frames";
    }
  }
  // Frames that do not fit a plane, and empty counts, write nothing.
  std::vector<Sample> big(2 * 1921, Sample(3));
  std::vector<Sample> planes(2 * 1921, Sample(1));
  deinterleave(planes.data(), big.data(), 2, 1921);
  deinterleave(planes.data(), big.data(), 0, 10);
  deinterleave(planes.data(), big.data(), 2, 0);
  EXPECT_EQ(std::count(planes.begin(), planes.end(), Sample(1)), 2 * 1921);
  interleave(big.data(), planes.data(), 2, 1921);
  interleave(big.data(), planes.data(), 2, -1);
  EXPECT_EQ(std::count(big.begin(), big.end(), Sample(3)), 2 * 1921);
}

TEST(RuvoMathTest, PlanesRoundTripForOneToEightChannels) {
  ExpectRuvoPlaneRoundTrip<int16_t>(RuvoMath_S16Deinterleave, RuvoMath_S16Interleave);
  ExpectRuvoPlaneRoundTrip<float>(RuvoMath_Deinterleave, RuvoMath_Interleave);
}

// Three partitions of 65 bins are multiplied bin by bin and summed into an 80-bin output preset to
// 9. Bins 0..64 must hold the sum of products. Bins 65..79 must be cleared to 0, which both
// references get from the k < kBins test in their loop conditions.
TEST(RuvoMathTest, ComplexMultiplyAccumulateSumsThePartitionsOverAZeroedOutput) {
  constexpr int kPartitions = 3;
  constexpr int kBins = 65;
  constexpr int kOutLength = 80;
  tamrel::test::SignalRandom random(69);
  std::vector<std::vector<float>> arrays(4 * kPartitions, std::vector<float>(kBins));
  for (auto& array : arrays)
    for (float& v : array)
      v = static_cast<float>(random.Gaussian());
  std::vector<RuvoSplitComplex> a(kPartitions);
  std::vector<RuvoSplitComplex> b(kPartitions);
  for (int p = 0; p < kPartitions; ++p) {
    // Each partition takes four separate random arrays: the real and imaginary parts of a, then
    // those of b.
    a[static_cast<size_t>(p)] = {arrays[static_cast<size_t>(4 * p)].data(),
                                 arrays[static_cast<size_t>(4 * p + 1)].data(), kBins, 0};
    b[static_cast<size_t>(p)] = {arrays[static_cast<size_t>(4 * p + 2)].data(),
                                 arrays[static_cast<size_t>(4 * p + 3)].data(), kBins, 0};
  }
  std::vector<float> re(kOutLength, 9.0f);
  std::vector<float> im(kOutLength, 9.0f);
  RuvoSplitComplex out = {re.data(), im.data(), kOutLength, 0};
  RuvoMath_ComplexMultiplyAccumulate(a.data(), b.data(), kPartitions, kBins, &out);
  for (int k = 0; k < kOutLength; ++k) {
    // The double-precision complex product checks accuracy; the float loop below then demands the
    // exact bits.
    std::complex<double> expected = 0.0;
    for (int p = 0; k < kBins && p < kPartitions; ++p) {
      const size_t q = static_cast<size_t>(p);
      const size_t i = static_cast<size_t>(k);
      expected += std::complex<double>(a[q].re[i], a[q].im[i]) *
                  std::complex<double>(b[q].re[i], b[q].im[i]);
    }
    EXPECT_NEAR(re[static_cast<size_t>(k)], expected.real(), 1e-5) << k;
    EXPECT_NEAR(im[static_cast<size_t>(k)], expected.imag(), 1e-5) << k;
    // Bit for bit the partitions added in order, whichever bins run together.
    float in_order_re = 0.0f;
    float in_order_im = 0.0f;
    for (int p = 0; k < kBins && p < kPartitions; ++p) {
      const RuvoSplitComplex& x = a[static_cast<size_t>(p)];
      const RuvoSplitComplex& y = b[static_cast<size_t>(p)];
      in_order_re += x.re[k] * y.re[k] - x.im[k] * y.im[k];
      in_order_im += x.re[k] * y.im[k] + x.im[k] * y.re[k];
    }
    EXPECT_EQ(re[static_cast<size_t>(k)], in_order_re) << k;
    EXPECT_EQ(im[static_cast<size_t>(k)], in_order_im) << k;
  }
  // No partitions: the output is only cleared.
  std::fill(re.begin(), re.end(), 9.0f);
  std::fill(im.begin(), im.end(), 9.0f);
  RuvoMath_ComplexMultiplyAccumulate(a.data(), b.data(), 0, kBins, &out);
  EXPECT_EQ(std::count(re.begin(), re.end(), 0.0f), kOutLength);
  EXPECT_EQ(std::count(im.begin(), im.end(), 0.0f), kOutLength);
}

// The register-held sums must give the bits of adding the partitions one
// after another into a zeroed output, for every remainder of bins past the
// vector width and inputs that overflow, vanish or are not numbers.
void ExpectComplexMultiplyAccumulateBits() {
  const float kInf = std::numeric_limits<float>::infinity();
  // The pool mixes signed zeros, the subnormals 1e-40 and -3e-39, and the smallest normal float.
  // It adds values near the float maximum whose products overflow, plus both infinities and NaN.
  // Together they produce overflow, 0 × infinity and signed-zero sums.
  const float kPool[] = {0.0f,     -0.0f,  1.0f,    -1.5f,  1e-40f, -3e-39f, 1.17549435e-38f,
                         3.4e38f, -3.4e38f, 1e20f,  -7e19f, kInf,   -kInf,   std::nanf(""),
                         0.3f,     -2.75f,  65535.0f};
  constexpr int kPoolSize = static_cast<int>(sizeof(kPool) / sizeof(kPool[0]));
  constexpr int kMaxBins = 37;
  tamrel::test::SignalRandom random(811);
  for (int partitions : {1, 2, 5}) {
    std::vector<std::vector<float>> arrays(4 * static_cast<size_t>(partitions),
                                           std::vector<float>(kMaxBins));
    for (auto& array : arrays) {
      for (float& v : array) {
        // Half the entries come from the pool and half are Gaussian × 1000. Since u < 0.5 on this
        // branch, u·2·kPoolSize already lies in 0..kPoolSize-1 and the modulo only guards
        // rounding.
        const double u = random.Uniform();
        v = u < 0.5 ? kPool[static_cast<int>(u * 2.0 * kPoolSize) % kPoolSize]
                    : static_cast<float>(random.Gaussian() * 1000.0);
      }
    }
    std::vector<RuvoSplitComplex> a(static_cast<size_t>(partitions));
    std::vector<RuvoSplitComplex> b(static_cast<size_t>(partitions));
    for (size_t p = 0; p < a.size(); ++p) {
      a[p] = {arrays[4 * p].data(), arrays[4 * p + 1].data(), kMaxBins, 0};
      b[p] = {arrays[4 * p + 2].data(), arrays[4 * p + 3].data(), kMaxBins, 0};
    }
    // Every bin count from 1 to 37 is run with 1, 2 and 5 partitions, over a 37-bin output preset
    // to 9.
    for (int bins = 1; bins <= kMaxBins; ++bins) {
      std::vector<float> re(kMaxBins, 9.0f);
      std::vector<float> im(kMaxBins, 9.0f);
      RuvoSplitComplex out = {re.data(), im.data(), kMaxBins, 0};
      RuvoMath_ComplexMultiplyAccumulate(a.data(), b.data(), partitions, bins, &out);
      for (size_t k = 0; k < static_cast<size_t>(kMaxBins); ++k) {
        // The reference starts from +0.0f like a zeroed output, so a first product of -0 sums to
        // +0; the call must give the same.
        float want_re = 0.0f;
        float want_im = 0.0f;
        for (size_t p = 0; k < static_cast<size_t>(bins) && p < a.size(); ++p) {
          want_re += a[p].re[k] * b[p].re[k] - a[p].im[k] * b[p].im[k];
          want_im += a[p].re[k] * b[p].im[k] + a[p].im[k] * b[p].re[k];
        }
        // Only a NaN's payload may differ (which operand's NaN survives).
        for (const auto& [got, want] : {std::pair{re[k], want_re}, std::pair{im[k], want_im}}) {
          // Apart from NaN, FloatBits compares raw patterns, so +0 against -0 or a wrong infinity
          // fails.
          if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << partitions << " " << bins << " " << k;
          else
            EXPECT_EQ(RuvoMath_FloatBits(got), RuvoMath_FloatBits(want))
                << partitions << " " << bins << " " << k << " " << got << " " << want;
        }
      }
    }
  }
}

// In both vector forms.
TEST(RuvoMathTest, ComplexMultiplyAccumulateGivesTheBitsOfThePartitionOrderSum) {
  // SCOPED_TRACE labels any failure with the form in use; the form is set back to 0 after both
  // runs.
  for (int baseline : {0, 1}) {
    SCOPED_TRACE(baseline);
    RuvoCpu_SetBaselineOnly(baseline);
    ExpectComplexMultiplyAccumulateBits();
  }
  RuvoCpu_SetBaselineOnly(0);
}

// The scratch holds 1920 floats and starts zeroed. Selection reorders this copy, so the caller's
// array is left as it was.
TEST(RuvoMathTest, KthSmallestAgreesWithNthElementAndLeavesTheInput) {
  float* scratch = RuvoMath_CreateSelectBuffer();
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(std::count(scratch, scratch + 1920, 0.0f), 1920);

  const float kFive[5] = {5.0f, 1.0f, 4.0f, 2.0f, 3.0f};
  // Sorted, the five values are 1 2 3 4 5, so rank 2 (counting from 0) is 3; the input keeps its
  // order.
  EXPECT_EQ(RuvoMath_KthSmallest(scratch, kFive, 5, 2), 3.0f);
  EXPECT_EQ(kFive[0], 5.0f);
  EXPECT_EQ(kFive[4], 3.0f);

  tamrel::test::SignalRandom random(1920);
  std::vector<float> big(1921);
  for (float& v : big)
    v = static_cast<float>(random.Uniform());
  // Requests that cannot be served return 0: 1921 values exceed the scratch, an empty array, a
  // negative rank, a rank equal to n, and a null scratch.
  EXPECT_EQ(RuvoMath_KthSmallest(scratch, big.data(), 1921, 5), 0.0f);
  EXPECT_EQ(RuvoMath_KthSmallest(scratch, big.data(), 0, 0), 0.0f);
  EXPECT_EQ(RuvoMath_KthSmallest(scratch, big.data(), 10, -1), 0.0f);
  EXPECT_EQ(RuvoMath_KthSmallest(scratch, big.data(), 10, 10), 0.0f);
  EXPECT_EQ(RuvoMath_KthSmallest(nullptr, big.data(), 10, 1), 0.0f);

  for (int n = 1; n <= 1920; ++n) {
    // Every third size draws from few values, so that ties meet the pivot.
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) {
      v = n % 3 == 0 ? static_cast<float>(random.NextU64() % 7)
                     : static_cast<float>(random.Gaussian());
    }
    const std::vector<float> original = x;
    const int random_rank = static_cast<int>(random.NextU64() % static_cast<uint64_t>(n));
    // Ranks checked are the smallest, middle, largest and one random, each against
    // std::nth_element on a fresh copy.
    for (int k : {0, n / 2, n - 1, random_rank}) {
      std::vector<float> sorted = x;
      std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
      ASSERT_EQ(RuvoMath_KthSmallest(scratch, x.data(), n, k), sorted[static_cast<size_t>(k)])
          << "n " << n << " k " << k;
    }
    ASSERT_EQ(x, original) << n;
  }

  // NaNs give no ordering, but the scans stay inside the copy.
  std::vector<float> with_nans(100);
  for (size_t i = 0; i < with_nans.size(); ++i)
    with_nans[i] = i % 5 == 0 ? kMathNan : static_cast<float>(random.Gaussian());
  // No result is checked here; the calls only have to finish.
  for (int k : {0, 37, 99})
    RuvoMath_KthSmallest(scratch, with_nans.data(), 100, k);
  RuvoMath_FreeSelectBuffer(scratch);
  RuvoMath_FreeSelectBuffer(nullptr);

  // The lambda frees whatever it got and reports whether the create succeeded.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    float* buffer = RuvoMath_CreateSelectBuffer();
    RuvoMath_FreeSelectBuffer(buffer);
    return buffer != nullptr;
  });
}

// The inline minimum and maximum give the C library's result bit for bit,
// with NaN on either side and zeros of both signs.
TEST(RuvoMathTest, InlineMinMaxMatchTheLibrary) {
  // Nine values give 81 ordered pairs, covering NaN on either side, both zero signs, a subnormal
  // and both infinities.
  const float kValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, 3.5f, kMathInf, -kMathInf, kMathNan};
  // Every NaN maps to the same string, so payloads may differ. Other values compare by the bits of
  // their double form, which tells -0 from +0.
  auto bits = [](double v) {
    if (std::isnan(v))
      return std::string("nan");
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof(b));
    return std::to_string(b);
  };
  // Through pointers, so the compiler neither folds nor reorders the calls.
  float (*volatile library_min)(float, float) = fminf;
  float (*volatile library_max)(float, float) = fmaxf;
  double (*volatile library_max_d)(double, double) = fmax;
  for (float a : kValues) {
    for (float b : kValues) {
      EXPECT_EQ(bits(RuvoMath_MinF(a, b)), bits(library_min(a, b))) << a << " " << b;
      EXPECT_EQ(bits(RuvoMath_MaxF(a, b)), bits(library_max(a, b))) << a << " " << b;
      // MaxD receives the floats widened to double, which is exact.
      EXPECT_EQ(bits(RuvoMath_MaxD(a, b)), bits(library_max_d(a, b))) << a << " " << b;
    }
  }
#if defined(__SSE2__)
  // The four-lane forms, lane for lane.
  for (float a : kValues) {
    // The second operand is each window of four consecutive values (j from 0 to 5); the first
    // repeats a in every lane. The swapped minimum checks that argument order decides the same
    // cases as in the scalar form.
    for (size_t j = 0; j + 4 <= std::size(kValues); ++j) {
      const __m128 x = _mm_set1_ps(a);
      const __m128 y = _mm_loadu_ps(&kValues[j]);
      float lanes_min[4];
      float lanes_max[4];
      _mm_storeu_ps(lanes_min, RuvoMath_MinF4(x, y));
      _mm_storeu_ps(lanes_max, RuvoMath_MaxF4(x, y));
      float swapped_min[4];
      _mm_storeu_ps(swapped_min, RuvoMath_MinF4(y, x));
      for (size_t i = 0; i < 4; ++i) {
        const float b = kValues[j + i];
        EXPECT_EQ(bits(lanes_min[i]), bits(RuvoMath_MinF(a, b))) << a << " " << b;
        EXPECT_EQ(bits(lanes_max[i]), bits(RuvoMath_MaxF(a, b))) << a << " " << b;
        EXPECT_EQ(bits(swapped_min[i]), bits(RuvoMath_MinF(b, a))) << b << " " << a;
      }
    }
  }
#endif
}

// A virtual wall clock set to a fixed microsecond count must read back as milliseconds with the
// fraction kept: ...123456 µs reads as ...123.456 ms, and 20 ms later as ...143.456.
TEST(RuvoMathTest, NowMsReadsTheBaseKitWallClock) {
  {
    base::test::ScopedVirtualClock clock;
    clock.SetWallClock(base::Time::UnixEpoch() + base::TimeDelta::FromMicroseconds(1765670400123456));
    EXPECT_DOUBLE_EQ(RuvoTime_NowMs(), 1765670400123.456);
    clock.Advance(base::TimeDelta::FromMilliseconds(20));
    EXPECT_DOUBLE_EQ(RuvoTime_NowMs(), 1765670400143.456);
  }
  const auto unix_ms = [] {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()) /
           1000.0;
  };
  // Without the virtual clock, the reading must fall between two system_clock readings taken
  // around it, with 1 ms slack on each side.
  const double before = unix_ms();
  const double now = RuvoTime_NowMs();
  const double after = unix_ms();
  EXPECT_GE(now, before - 1.0);
  EXPECT_LE(now, after + 1.0);
}

}  // namespace
