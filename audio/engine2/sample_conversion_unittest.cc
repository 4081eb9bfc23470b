/*
 * Tests the conversions: FloatToS16's clamping, half-away rounding and NaN result, and
 * S16ToFloat's exact scaling. It also checks that the vector paths agree bit for bit with the
 * per-sample loops over a million random samples, and that in-place conversion matches separate
 * buffers.
 */
#include "audio/engine2/sample_conversion.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

TEST(SampleConversionTest, FloatToS16ClampsAndRoundsHalfAwayFromZero) {
  struct Case {
    float in;
    int16_t out;
  };
  // Worked rows: 0.49/32768 scales to 0.49, and plus 0.5 it truncates to 0; -0.0 takes a half of
  // -0.5 and truncates to 0; 1.0 scales to 32768 and clamps to 32767.
  const Case kCases[] = {
      {1.0f, 32767},
      {-1.0f, -32768},
      {0.5f / 32768, 1},
      {-0.5f / 32768, -1},
      {1.5f / 32768, 2},
      {-1.5f / 32768, -2},
      {0.49f / 32768, 0},
      {2.0f, 32767},
      {-7.5f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), -32768},
      {0.0f, 0},
      {-0.0f, 0},
      {0.25f, 8192},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    // Long enough for the vector path, each slot holding the case.
    std::vector<float> in(13, c.in);
    std::vector<int16_t> out(in.size());
    FloatToS16(in.data(), in.size(), out.data());
    for (int16_t v : out)
      ASSERT_EQ(v, c.out);
  }
}

TEST(SampleConversionTest, S16ToFloatScalesByTheInverseOf32768) {
  const std::vector<int16_t> in = {-32768, 32767, 1, -1, 0, 16384, -16384, 3, 5};
  std::vector<float> out(in.size());
  S16ToFloat(in.data(), in.size(), out.data());
  // -32768 times 2^-15 is exactly -1.
  EXPECT_EQ(out[0], -1.0f);
  for (size_t i = 0; i < in.size(); ++i)
    EXPECT_EQ(out[i], static_cast<float>(in[i]) / 32768.0f) << i;
}

// The vector paths against the loops: random lengths and unaligned starts,
// floats including values past full scale, infinities and NaN.
TEST(SampleConversionTest, VectorPathsGiveTheLoopsBits) {
  // A fixed seed keeps failures reproducible.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  const size_t kTotal = 1000000;
  // The 16 spare slots cover the start offset of up to 6 past `done`.
  std::vector<float> floats(kTotal + 16);
  std::vector<int16_t> shorts(kTotal + 16);
  for (size_t i = 0; i < floats.size(); ++i) {
    floats[i] = wide(rng);
    // Exact half-LSB ties are where rounding paths differ.
    if (i % 97 == 0)
      floats[i] = (std::floor(floats[i] * 32768.0f) + 0.5f) / 32768.0f;
    shorts[i] = static_cast<int16_t>(sample(rng));
  }
  floats[5] = std::numeric_limits<float>::quiet_NaN();
  floats[6] = std::numeric_limits<float>::infinity();
  floats[7] = -std::numeric_limits<float>::infinity();

  std::vector<int16_t> s16_vector(kTotal + 16), s16_loop(kTotal + 16);
  std::vector<float> f_vector(kTotal + 16), f_loop(kTotal + 16);
  size_t done = 0;
  size_t offset = 0;
  while (done < kTotal) {
    // Before the cap, n runs from 1 to 1199; an odd length always leaves a tail for the loop.
    const size_t n = std::min<size_t>(1 + 2 * (rng() % 600), kTotal - done);  // odd
    offset = (offset + 1) % 7;  // start off any alignment
    const size_t at = done + offset;
    FloatToS16(floats.data() + at, n, s16_vector.data() + at);
    FloatToS16Loop(floats.data() + at, n, s16_loop.data() + at);
    ASSERT_EQ(std::memcmp(s16_vector.data() + at, s16_loop.data() + at, n * 2), 0) << at;
    S16ToFloat(shorts.data() + at, n, f_vector.data() + at);
    S16ToFloatLoop(shorts.data() + at, n, f_loop.data() + at);
    // Bytes rather than float equality, so even a -0/+0 difference would fail.
    ASSERT_EQ(std::memcmp(f_vector.data() + at, f_loop.data() + at, n * 4), 0) << at;
    done += n;
  }
}

// Converting a buffer into itself gives what separate buffers give.
TEST(SampleConversionTest, InPlaceConversionMatchesSeparateBuffers) {
  const size_t n = 101;
  std::vector<float> floats(n);
  for (size_t i = 0; i < n; ++i)
    floats[i] = std::sin(static_cast<float>(i) * 0.3f) * 0.9f;
  std::vector<int16_t> expected_s16(n);
  FloatToS16(floats.data(), n, expected_s16.data());
  std::vector<float> shared = floats;
  // Same start address as the floats, so this call takes the in-place loop while the expectation
  // above took the vector path.
  auto* as_s16 = reinterpret_cast<int16_t*>(shared.data());
  FloatToS16(shared.data(), n, as_s16);
  EXPECT_EQ(std::vector<int16_t>(as_s16, as_s16 + n), expected_s16);

  std::vector<float> expected_float(n);
  S16ToFloat(expected_s16.data(), n, expected_float.data());
  // Reads the int16 values from the start of the same buffer they widen into, which takes the
  // backward loop.
  S16ToFloat(as_s16, n, shared.data());
  EXPECT_EQ(shared, expected_float);
}

}  // namespace
}  // namespace tamrel::audio
