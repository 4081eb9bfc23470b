/*
 * Checks the vector helpers against double-precision or element-wise references. The fast
 * exponential and logarithm are checked against quoted values and the standard library, and the
 * SSE four-lane forms bit for bit against the scalar forms. The arg searches are checked against a
 * plain scan that keeps the first strictly better value. The complex product, blend,
 * multiply-accumulate and packing helpers are checked too. Test data lives in std::vector storage
 * wrapped in non-owning records, so each helper writes straight into the vectors the assertions
 * read. Random inputs come from fixed seeds, so every run sees the same values.
 */
#include "src/common/ruvo_vector_math.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::SignalRandom;

// Wraps the vector's storage without taking it (owned is 0). The view holds a raw pointer, so the
// vector must outlive it and must not be resized while it is in use.
RuvoFloatVector VectorMathView(std::vector<float>& x) {
  return {x.data(), static_cast<int64_t>(x.size()), 0};
}

// Two equal-length arrays behind a non-owning split-complex view; at() widens bin k to double so
// references can be computed in double precision.
struct VectorMathSpectrum {
  explicit VectorMathSpectrum(size_t n, float fill = 0.0f) : re(n, fill), im(n, fill) {}
  RuvoSplitComplex view() { return {re.data(), im.data(), static_cast<int64_t>(re.size()), 0}; }
  std::complex<double> at(size_t k) const { return {re[k], im[k]}; }
  std::vector<float> re, im;
};

// Independent Gaussian real and imaginary parts, rounded to float and drawn in bin order from the
// caller's generator, so a fixed seed fixes the spectrum.
VectorMathSpectrum RandomVectorMathSpectrum(SignalRandom& random, size_t n) {
  VectorMathSpectrum s(n);
  for (size_t k = 0; k < n; ++k) {
    s.re[k] = static_cast<float>(random.Gaussian());
    s.im[k] = static_cast<float>(random.Gaussian());
  }
  return s;
}

// 89·1.442695 ≈ 128.4 reaches the overflow test t >= 128, and −88·1.442695 ≈ −126.96 reaches t <=
// −126. The other cases lie inside the range and are checked relative to the expected value.
TEST(RuvoFastMathTest, ExpMatchesTheQuotedValues) {
  EXPECT_EQ(RuvoMath_FastExp(89.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(RuvoMath_FastExp(-88.0f), 0.0f);
  struct Case {
    float x;
    double expected;
  };
  const Case kCases[] = {{0, 1.0}, {1, 2.7182819}, {88, 1.6516e38}, {-87, 1.6458e-38}};
  for (const Case& c : kCases)
    EXPECT_NEAR(RuvoMath_FastExp(c.x) / c.expected, 1.0, 1e-4) << c.x;
}

TEST(RuvoFastMathTest, ExpFollowsExpOverItsRange) {
  // Relative error over the finite range in steps of 0.0137. The reference is the exponential of
  // the already-rounded float, so only the approximation's own error counts.
  for (double x = -87.0; x <= 88.0; x += 0.0137) {
    const float fx = static_cast<float>(x);
    ASSERT_NEAR(RuvoMath_FastExp(fx) / std::exp(static_cast<double>(fx)), 1.0, 2e-5) << fx;
  }
}

TEST(RuvoFastMathTest, Log10MatchesTheQuotedValues) {
  // The expected values are the function's single-precision results, each within 2e-7 of the true
  // logarithm.
  EXPECT_NEAR(RuvoMath_FastLog10(10.0f), 0.99999993, 5e-7);
  EXPECT_NEAR(RuvoMath_FastLog10(2.0f), 0.30102994, 5e-7);
  EXPECT_NEAR(RuvoMath_FastLog10(0.001f), -3.0000002, 5e-7);
}

TEST(RuvoFastMathTest, Log10FollowsLog10) {
  // Over [1, 2) the exponent field is 0, so this loop measures the mantissa polynomial alone, at
  // 4096 points.
  for (double m = 1.0; m < 2.0; m += 1.0 / 4096) {
    const float x = static_cast<float>(m);
    ASSERT_NEAR(RuvoMath_FastLog10(x), std::log10(static_cast<double>(x)), 5e-6) << x;
  }
  // Sixty decades, 10^−30 to 10^30. The bound is looser because a result near 30 is a float with
  // spacing of about 1.9e-6, so rounding alone can exceed the tighter bound.
  for (double e = -30.0; e <= 30.0; e += 0.01) {
    const float x = static_cast<float>(std::pow(10.0, e));
    ASSERT_NEAR(RuvoMath_FastLog10(x), std::log10(static_cast<double>(x)), 1e-5) << x;
  }
}

#if defined(__SSE2__)
// Every lane of the four-lane forms has the scalar function's bits: over
// random bit patterns (NaNs, infinities and denormals among them), the
// exponential's limits and the logarithm's exponent steps.
TEST(RuvoFastMathTest, FourLaneFormsHaveTheScalarBits) {
  // Special values first: signed zeros, denormals of both signs, infinities, NaNs of both signs,
  // and the largest and smallest normal floats.
  std::vector<float> inputs = {0.0f,
                               -0.0f,
                               1e-40f,
                               -1e-40f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::min()};
  // A dense sweep that crosses both exponential limits on the way.
  for (float x = -90.0f; x <= 90.0f; x += 0.0371f)
    inputs.push_back(x);
  // Around the exponential's limits: t = x·log2(e) at 128 and −126.
  for (float edge : {88.72284f, -87.33655f}) {
    // Walks 64 neighbouring floats down in magnitude from each edge. This compares the bits just
    // inside the limits, where n truncates to 127 or −125.
    float x = edge;
    for (int i = 0; i < 64; ++i, x = std::nextafter(x, 0.0f))
      inputs.push_back(x);
  }
  // Geometric steps of 1.9 across the normal range, each paired with its next lower float, so
  // neighbouring mantissas meet the logarithm's polynomial.
  for (float x = 1e-38f; x < 1e38f; x *= 1.9f) {
    inputs.push_back(x);
    inputs.push_back(std::nextafter(x, 0.0f));
  }
  // 2^18 raw 32-bit patterns from a fixed seed, spread over the sign, exponent and mantissa
  // fields.
  std::mt19937 bits_source(11);
  for (int i = 0; i < 1 << 18; ++i) {
    const uint32_t b = bits_source();
    float x;
    std::memcpy(&x, &b, sizeof(x));
    inputs.push_back(x);
  }
  // Pads to a whole number of four-lane loads, so the last _mm_loadu_ps reads only filled entries.
  while (inputs.size() % 4 != 0)
    inputs.push_back(1.0f);
  auto bits = [](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
  };
  // Bits, not values, are compared. A NaN lane must carry the input's own bits, since the scalar
  // form returns x itself, and −0 must not pass as 0.
  for (size_t i = 0; i < inputs.size(); i += 4) {
    const __m128 x = _mm_loadu_ps(&inputs[i]);
    float e[4];
    float l[4];
    _mm_storeu_ps(e, RuvoMath_FastExp4(x));
    _mm_storeu_ps(l, RuvoMath_FastLog10_4(x));
    for (size_t j = 0; j < 4; ++j) {
      ASSERT_EQ(bits(e[j]), bits(RuvoMath_FastExp(inputs[i + j]))) << inputs[i + j];
      ASSERT_EQ(bits(l[j]), bits(RuvoMath_FastLog10(inputs[i + j]))) << inputs[i + j];
    }
  }
}
#endif

// a starts with a tie. The full range gives 0, and starting at 1 gives 1, the first of the tie
// inside the range.
TEST(RuvoVectorMathTest, ArgMaxAndArgMinMaxTakeTheFirstOnTies) {
  std::vector<float> a = {4, 4, 2};
  RuvoFloatVector va = VectorMathView(a);
  EXPECT_EQ(RuvoMath_ArgMax(&va, 0, 3), 0);
  EXPECT_EQ(RuvoMath_ArgMax(&va, 1, 3), 1);
  EXPECT_EQ(RuvoMath_ArgMax(&va, 2, 2), 2);  // Empty: begin.
  std::vector<float> b = {3, 1, 1, 5, 5};
  RuvoFloatVector vb = VectorMathView(b);
  struct Case {
    int begin, end, argmin, argmax;
  };
  // {0, 5}: the smallest value, 1, first occurs at 1 and the largest, 5, at 3. {4, 1} has end
  // below begin; the code treats that as empty and answers begin.
  const Case kCases[] = {{0, 5, 1, 3}, {2, 5, 2, 3}, {4, 5, 4, 4}, {3, 3, 3, 3}, {4, 1, 4, 4}};
  for (const Case& c : kCases) {
    int argmin = -1, argmax = -1;
    RuvoMath_ArgMinMax(&argmin, &argmax, &vb, c.begin, c.end);
    EXPECT_EQ(argmin, c.argmin) << c.begin << ".." << c.end;
    EXPECT_EQ(argmax, c.argmax) << c.begin << ".." << c.end;
  }
}

// The scan the arg functions stand for: the first strictly better value
// wins.
int ScanArgExtreme(const std::vector<float>& x, int begin, int end, bool largest) {
  // A NaN at best fails every comparison and keeps its place; a later NaN never compares better,
  // so it is never picked.
  int best = begin;
  for (int k = begin + 1; k < end; ++k) {
    if (largest ? x[k] > x[best] : x[k] < x[best])
      best = k;
  }
  return best;
}

TEST(RuvoVectorMathTest, ArgFunctionsAgreeWithTheScanOnAwkwardValues) {
  // Few distinct values, so that ties are common, with NaNs, signed zeros
  // and infinities among them, over every short range and a long one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.0f and −0.0f compare equal, so the first of them must be the answer. A NaN at begin must
  // give begin.
  const float pool[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, nan, inf, -inf, 1e-40f};
  std::mt19937 pick(5);
  for (int trial = 0; trial < 400; ++trial) {
    // Trials under 300 take lengths 1 to 23, around the four-lane block size. The rest take 1300
    // to 1399, long enough for many blocks before the scalar tail.
    const int n = trial < 300 ? 1 + trial % 23 : 1000 + trial;
    std::vector<float> x(static_cast<size_t>(n));
    // Some trials without NaNs or infinities, where the extremes are numbers.
    const size_t kinds = trial % 3 == 0 ? 5 : sizeof(pool) / sizeof(pool[0]);
    for (float& v : x)
      v = pool[pick() % kinds];
    RuvoFloatVector view = VectorMathView(x);
    for (int begin = 0; begin < std::min(n, 6); ++begin) {
      // Each start meets an empty range, a one-element range, and ranges ending one before the end
      // and at the end. Pairs with end below begin are skipped.
      for (int end : {begin, begin + 1, n - 1, n}) {
        if (end < begin)
          continue;
        int argmin = -1, argmax = -1;
        RuvoMath_ArgMinMax(&argmin, &argmax, &view, begin, end);
        ASSERT_EQ(argmin, ScanArgExtreme(x, begin, end, false)) << trial << " " << begin;
        ASSERT_EQ(argmax, ScanArgExtreme(x, begin, end, true)) << trial << " " << begin;
        // ArgMax must pick the same index as the combined call.
        ASSERT_EQ(RuvoMath_ArgMax(&view, begin, end), argmax) << trial << " " << begin;
      }
    }
  }
}

TEST(RuvoVectorMathTest, ComplexProductsMatchDoublePrecision) {
  SignalRandom random(21);
  // 257 is not a multiple of four, so any lane-width loop would leave a tail.
  const int n = 257;
  VectorMathSpectrum a = RandomVectorMathSpectrum(random, n);
  VectorMathSpectrum b = RandomVectorMathSpectrum(random, n);
  VectorMathSpectrum product(n);
  RuvoSplitComplex va = a.view(), vb = b.view(), vp = product.view();
  // out must not alias a or b here. Each bin's real part is written before its imaginary part
  // reads the inputs.
  RuvoMath_ComplexMultiplyConj(&vp, &va, &vb, n);
  for (int k = 0; k < n; ++k)
    EXPECT_LT(std::abs(product.at(k) - a.at(k) * std::conj(b.at(k))), 1e-5) << k;

  const float alpha = 0.3f;
  VectorMathSpectrum blended(n);
  RuvoSplitComplex vblend = blended.view();
  RuvoMath_ComplexBlend(&vblend, &va, &vb, n, alpha);
  // The in-place call overwrites a, so its old values are kept for the reference.
  const VectorMathSpectrum a_before = a;
  RuvoMath_ComplexBlend(&va, &va, &vb, n, alpha);  // In place, as GCC-PHAT smooths.
  for (int k = 0; k < n; ++k) {
    const std::complex<double> expected = b.at(k) * (1.0 - alpha) + a_before.at(k) * double{alpha};
    EXPECT_LT(std::abs(blended.at(k) - expected), 1e-6) << k;
    // The in-place and out-of-place results must agree exactly. Each bin reads a and b before it
    // is written, so making out the same as a changes nothing.
    EXPECT_EQ(a.at(k), blended.at(k)) << k;
  }
}

TEST(RuvoVectorMathTest, MultiplyAccumulateAddsProducts) {
  // With n = 3: 1 + 1·0.5 = 1.5, 2 + 2·(−1) = 0, 3 + 3·2 = 9, and the fourth entry stays 4.
  std::vector<float> acc = {1, 2, 3, 4}, a = {1, 2, 3, 4}, b = {0.5f, -1, 2, 10};
  RuvoFloatVector vacc = VectorMathView(acc), va = VectorMathView(a), vb = VectorMathView(b);
  RuvoMath_MultiplyAccumulate(&vacc, &va, &vb, 3);
  EXPECT_EQ(acc, (std::vector<float>{1.5f, 0, 9, 4}));
  // Zero and negative counts leave acc as it was.
  RuvoMath_MultiplyAccumulate(&vacc, &va, &vb, 0);
  RuvoMath_MultiplyAccumulate(&vacc, &va, &vb, -2);
  EXPECT_EQ(acc, (std::vector<float>{1.5f, 0, 9, 4}));
}

// Every range from every start over 19 bins, with values whose bits a
// wrong lane or a rounding would change, against the element-wise
// definition.
TEST(RuvoVectorMathTest, PackingKeepsEveryBitOnLongRanges) {
  // 19 bins, an odd count, with every begin and end pair up to it, empty ranges included.
  constexpr int kBins = 19;
  const float kAwkward[] = {-0.0f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(), 1e-38f, 3.3333333f};
  SignalRandom random(29);
  VectorMathSpectrum spectrum = RandomVectorMathSpectrum(random, kBins);
  for (size_t i = 0; i < std::size(kAwkward); ++i) {
    // Awkward values go into re at bins 0, 3, …, 15 and, reversed, into im at bins 1, 4, …, 16.
    // Both arrays and both slots of a packed pair therefore see them.
    spectrum.re[3 * i] = kAwkward[i];
    spectrum.im[3 * i + 1] = kAwkward[std::size(kAwkward) - 1 - i];
  }
  const RuvoSplitComplex vspectrum = spectrum.view();
  // memcmp instead of ==, so a NaN matches its own bits and −0 differs from 0.
  auto same_bits = [](float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
  for (int begin = 0; begin <= kBins; ++begin) {
    for (int end = begin; end <= kBins; ++end) {
      // 777 marks the entries outside the range, which must survive untouched.
      std::vector<float> packed(2 * kBins, 777.0f);
      RuvoFloatVector vpacked = VectorMathView(packed);
      RuvoSplitComplex_Interleave(&vpacked, &vspectrum, begin, end);
      VectorMathSpectrum unpacked(kBins, 777.0f);
      RuvoSplitComplex vunpacked = unpacked.view();
      RuvoSplitComplex_DeinterleaveScaled(&vunpacked, &vpacked, begin, end, 0.25f);
      for (int k = 0; k < kBins; ++k) {
        const bool inside = k >= begin && k < end;
        ASSERT_TRUE(same_bits(packed[2 * k], inside ? spectrum.re[k] : 777.0f)) << begin << end << k;
        ASSERT_TRUE(same_bits(packed[2 * k + 1], inside ? spectrum.im[k] : 777.0f)) << k;
        // The reference multiplies by 0.25f in float the same way, so the scaled bits must match
        // exactly.
        ASSERT_TRUE(same_bits(unpacked.re[k], inside ? spectrum.re[k] * 0.25f : 777.0f)) << k;
        ASSERT_TRUE(same_bits(unpacked.im[k], inside ? spectrum.im[k] * 0.25f : 777.0f)) << k;
      }
    }
  }
}

TEST(RuvoVectorMathTest, PackingTouchesOnlyItsRange) {
  const float kUntouched = 777.0f;
  VectorMathSpectrum spectrum(8);
  for (int k = 0; k < 8; ++k) {
    spectrum.re[k] = static_cast<float>(k);
    spectrum.im[k] = static_cast<float>(-k);
  }
  std::vector<float> packed(16, kUntouched);
  RuvoFloatVector vpacked = VectorMathView(packed);
  RuvoSplitComplex vspectrum = spectrum.view();
  // Interleave returns its output's array; bins 2 to 4 fill packed[4] to packed[9] with k and −k.
  EXPECT_EQ(RuvoSplitComplex_Interleave(&vpacked, &vspectrum, 2, 5), packed.data());
  for (int i = 0; i < 16; ++i) {
    const int k = i / 2;
    const float expected = k < 2 || k >= 5 ? kUntouched : (i % 2 ? -k : k);
    EXPECT_EQ(packed[i], expected) << i;
  }
  VectorMathSpectrum unpacked(8, kUntouched);
  RuvoSplitComplex vunpacked = unpacked.view();
  // DeinterleaveScaled returns its input's array, the packed vector, not the output's; bins 3 and
  // 4 come back halved.
  EXPECT_EQ(RuvoSplitComplex_DeinterleaveScaled(&vunpacked, &vpacked, 3, 5, 0.5f), packed.data());
  for (int k = 0; k < 8; ++k) {
    const bool inside = k >= 3 && k < 5;
    EXPECT_EQ(unpacked.re[k], inside ? 0.5f * k : kUntouched) << k;
    EXPECT_EQ(unpacked.im[k], inside ? -0.5f * k : kUntouched) << k;
  }
}

}  // namespace
