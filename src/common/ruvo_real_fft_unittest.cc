/*
 * Tests the real FFT object against its header contract. It covers which sizes and offsets give an
 * object and with what buffers, the three window shapes, the spectra of simple signals, and
 * agreement with a reference FFT divided by N. It also checks overlap-add reconstruction,
 * forward-inverse round trips, results that do not depend on alignment, and transforms that
 * allocate nothing. Helpers wrap the plain-array transforms in vectors of N/2 + 1 bins and N
 * samples.
 */
#include "src/common/ruvo_real_fft.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/reference_fft.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/test_signals.h"

namespace {

// A frame's half spectrum in two arrays.
struct RealFftSpectrum {
  // N/2 + 1 bins, matching the object's bins field.
  explicit RealFftSpectrum(int size)
      : re(static_cast<size_t>(size / 2 + 1)), im(static_cast<size_t>(size / 2 + 1)) {}
  std::vector<float> re;
  std::vector<float> im;
};

RealFftSpectrum RealFftForward(RuvoRealFft* fft, const float* x) {
  RealFftSpectrum spectrum(fft->size);
  RuvoRealFft_Forward(fft, x, spectrum.re.data(), spectrum.im.data(), fft->size);
  return spectrum;
}

std::vector<float> RealFftInverse(RuvoRealFft* fft, const RealFftSpectrum& spectrum) {
  std::vector<float> out(static_cast<size_t>(fft->size));
  RuvoRealFft_Inverse(fft, spectrum.re.data(), spectrum.im.data(), out.data(), fft->size);
  return out;
}

// The seed fixes Gaussian noise with a standard deviation of 0.3, so the expected values repeat.
std::vector<float> RealFftNoise(int size, uint64_t seed) {
  tamrel::test::SignalRandom random(seed);
  std::vector<float> x(static_cast<size_t>(size));
  for (float& v : x)
    v = static_cast<float>(random.Gaussian() * 0.3);
  return x;
}

TEST(RuvoRealFftTest, CreateAcceptsTheEngineSizesAndOffsetsWithinTheFrame) {
  struct Case {
    int size;
    int window_offset;
    int use_window;
    bool made;
  };
  // 16, 0, -32 and 100 fail the multiple-of-32 check; -1 and 513 lie outside 0…size. 448 passes
  // that check but is refused when engine setup fails. 12288 = 32 × 384 is accepted.
  const Case kCases[] = {
      {512, 320, 1, true},  {512, 0, 1, true},    {512, 512, 1, true},  {320, 160, 1, true},
      {1280, 640, 1, true}, {128, 64, 1, true},   {32, 32, 0, true},    {12288, 0, 0, true},
      {448, 320, 1, false}, {16, 16, 0, false},   {0, 0, 0, false},     {-32, 0, 0, false},
      {100, 50, 1, false},  {512, -1, 1, false},  {512, 513, 1, false},
  };
  for (const Case& c : kCases) {
    RuvoRealFft* fft = RuvoRealFft_Create(c.size, c.window_offset, c.use_window);
    EXPECT_EQ(fft != nullptr, c.made) << c.size << ", " << c.window_offset;
    if (fft) {
      EXPECT_EQ(fft->bins, c.size / 2 + 1);
      EXPECT_EQ(fft->spectrum.length, c.size + 2);
      for (const RuvoFloatVector* buffer : {&fft->window, &fft->scratch, &fft->spectrum}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->data) % 32, 0u);
        EXPECT_EQ(buffer->owned, 1);
      }
    }
    RuvoRealFft_Free(fft);
  }
  RuvoRealFft_Free(nullptr);
  // The lambda frees whatever Create returned, NULL included, and reports whether it got an
  // object.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoRealFft* fft = RuvoRealFft_Create(512, 320, 1);
    RuvoRealFft_Free(fft);
    return fft != nullptr;
  });
}

TEST(RuvoRealFftTest, WindowsFollowTheirShapes) {
  // Offset 320 of 512 gives rise 192: a strict climb over 0…191, exact ones over 192…320, a strict
  // fall after. The last weight is the fall formula at n − i = 1.
  RuvoRealFft* flat_top = RuvoRealFft_Create(512, 320, 1);
  ASSERT_NE(flat_top, nullptr);
  const float* w = flat_top->window.data;
  EXPECT_EQ(w[0], 0.0f);
  for (int i = 1; i < 192; ++i)
    EXPECT_GT(w[i], w[i - 1]) << i;
  EXPECT_FLOAT_EQ(w[191], static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(M_PI * 191 / 192))));
  for (int i = 192; i <= 320; ++i)
    EXPECT_EQ(w[i], 1.0f) << i;
  for (int i = 321; i < 512; ++i)
    EXPECT_LT(w[i], w[i - 1]) << i;
  EXPECT_FLOAT_EQ(w[511], static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(M_PI / 192))));
  RuvoRealFft_Free(flat_top);

  // Offset 0 gives rise 512 > 256, the symmetric Hann with denominator 511. The last weight is
  // cos(2π) in floating point, hence the tolerance.
  RuvoRealFft* hann = RuvoRealFft_Create(512, 0, 1);
  ASSERT_NE(hann, nullptr);
  EXPECT_EQ(hann->window.data[0], 0.0f);
  EXPECT_NEAR(hann->window.data[511], 0.0f, 1e-7f);
  EXPECT_FLOAT_EQ(hann->window.data[100],
                  static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * 100 / 511)));
  RuvoRealFft_Free(hann);

  // Half a frame: the periodic square-root Hann window; the whole frame as
  // offset, or the window off: all ones.
  RuvoRealFft* periodic = RuvoRealFft_Create(320, 160, 1);
  ASSERT_NE(periodic, nullptr);
  for (int i = 0; i < 320; ++i) {
    EXPECT_NEAR(periodic->window.data[i], std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * i / 320)),
                1e-7)
        << i;
  }
  RuvoRealFft_Free(periodic);
  // Offset 256 of 256 gives rise 0, so only the ones loop runs; with the window off the weights
  // are all one anyway.
  for (RuvoRealFft* ones : {RuvoRealFft_Create(256, 256, 1), RuvoRealFft_Create(256, 0, 0)}) {
    ASSERT_NE(ones, nullptr);
    EXPECT_EQ(std::count(ones->window.data, ones->window.data + 256, 1.0f), 256);
    RuvoRealFft_Free(ones);
  }
}

TEST(RuvoRealFftTest, SpectraOfTheSimpleSignals) {
  constexpr int kSize = 512;
  RuvoRealFft* fft = RuvoRealFft_Create(kSize, kSize, 0);
  ASSERT_NE(fft, nullptr);
  struct Case {
    const char* name;
    float (*sample)(int n);
    float (*bin_re)(int k);
  };
  // With the 1/N scale an impulse puts 1/N in every bin and a constant 1 in bin 0. A unit cosine
  // at bin 3 gives 0.5, the other half going to the mirrored negative frequency.
  const Case kCases[] = {
      {"impulse", [](int n) { return n == 0 ? 1.0f : 0.0f; },
       [](int) { return 1.0f / kSize; }},
      {"constant", [](int) { return 1.0f; }, [](int k) { return k == 0 ? 1.0f : 0.0f; }},
      {"cosine at bin 3",
       [](int n) { return static_cast<float>(std::cos(2.0 * M_PI * 3 * n / kSize)); },
       [](int k) { return k == 3 ? 0.5f : 0.0f; }},
  };
  for (const Case& c : kCases) {
    std::vector<float> x(kSize);
    for (int n = 0; n < kSize; ++n)
      x[static_cast<size_t>(n)] = c.sample(n);
    const RealFftSpectrum spectrum = RealFftForward(fft, x.data());
    for (int k = 0; k <= kSize / 2; ++k) {
      ASSERT_NEAR(spectrum.re[static_cast<size_t>(k)], c.bin_re(k), 1e-6) << c.name << " " << k;
      ASSERT_NEAR(spectrum.im[static_cast<size_t>(k)], 0.0f, 1e-6) << c.name << " " << k;
    }
    // The edge imaginary parts must be exactly zero, not just near it.
    EXPECT_EQ(spectrum.im[0], 0.0f);
    EXPECT_EQ(spectrum.im[kSize / 2], 0.0f);
  }
  RuvoRealFft_Free(fft);
}

TEST(RuvoRealFftTest, ForwardIsFftwDividedBySizeAfterTheWindow) {
  struct Case {
    int size;
    int window_offset;
    int use_window;
  };
  // The cases cover the flat-top, Hann and periodic square-root windows and the window off, up to
  // 12288 points.
  const Case kCases[] = {{128, 64, 1}, {320, 160, 1}, {512, 320, 1},   {512, 0, 1},
                         {1024, 640, 1}, {1280, 640, 1}, {96, 96, 0}, {12288, 12288, 0}};
  for (const Case& c : kCases) {
    RuvoRealFft* fft = RuvoRealFft_Create(c.size, c.window_offset, c.use_window);
    ASSERT_NE(fft, nullptr) << c.size;
    const std::vector<float> x = RealFftNoise(c.size, static_cast<uint64_t>(c.size));
    std::vector<float> windowed(x);
    for (int i = 0; i < c.size; ++i)
      windowed[static_cast<size_t>(i)] *= fft->window.data[i];
    // The packed layout is [Re X0, Re X(N/2), Re X1, Im X1, …], unscaled, hence the divisions by
    // size.
    const std::vector<double> packed = tamrel::test::ReferenceRealFftPacked(windowed);
    const RealFftSpectrum spectrum = RealFftForward(fft, x.data());
    double largest = 0.0;
    for (double v : packed)
      largest = std::max(largest, std::fabs(v) / c.size);
    const auto expect_bin = [&](int k, double re, double im) {
      EXPECT_NEAR(spectrum.re[static_cast<size_t>(k)], re / c.size, largest * 1e-5)
          << c.size << " bin " << k;
      EXPECT_NEAR(spectrum.im[static_cast<size_t>(k)], im / c.size, largest * 1e-5)
          << c.size << " bin " << k;
    };
    expect_bin(0, packed[0], 0.0);
    expect_bin(c.size / 2, packed[1], 0.0);
    for (int k = 1; k < c.size / 2; ++k)
      expect_bin(k, packed[static_cast<size_t>(2 * k)], packed[static_cast<size_t>(2 * k + 1)]);
    RuvoRealFft_Free(fft);
  }
}

TEST(RuvoRealFftTest, OverlapAddOfTheSquareRootWindowsReconstructs) {
  struct Case {
    int size;
    int hop;
  };
  const Case kCases[] = {{512, 320}, {1024, 640}, {128, 64}, {320, 160}};
  for (const Case& c : kCases) {
    RuvoRealFft* fft = RuvoRealFft_Create(c.size, c.hop, 1);
    ASSERT_NE(fft, nullptr);
    const int frames = 20;
    // hop × 20 + size lets the last frame (f = 20) end exactly at length.
    const int length = c.hop * frames + c.size;
    tamrel::test::SignalRandom random(static_cast<uint64_t>(c.size + c.hop));
    std::vector<float> x = tamrel::test::SpeechLike(random, 16000, static_cast<size_t>(length), -6);
    for (float& v : x)
      v /= 32768.0f;
    std::vector<float> y(static_cast<size_t>(length), 0.0f);
    // Each frame is forward and inverse transformed, giving w²·x, and added at its hop offset.
    for (int f = 0; f <= frames; ++f) {
      const size_t start = static_cast<size_t>(f * c.hop);
      const std::vector<float> out = RealFftInverse(fft, RealFftForward(fft, x.data() + start));
      for (int i = 0; i < c.size; ++i)
        y[start + static_cast<size_t>(i)] += out[static_cast<size_t>(i)];
    }
    // Only the first frame's rise and the last frame's fall lack a partner.
    const int rise = c.size - c.hop;
    float worst = 0.0f;
    // Example 512/320: rise 192 and length 6912, so samples 192…6719 are checked. There every
    // sample lies under overlapping slopes whose squared weights sum to one.
    for (int i = rise; i < length - rise; ++i)
      worst = std::max(worst, std::fabs(y[static_cast<size_t>(i)] - x[static_cast<size_t>(i)]));
    EXPECT_LT(worst, 1e-5f) << c.size << "/" << c.hop;
    RuvoRealFft_Free(fft);
  }
}

TEST(RuvoRealFftTest, InverseUndoesForwardAndIgnoresTheEdgeImaginaryParts) {
  for (int size : {32, 128, 512, 1024, 4096}) {
    // Offset equal to size with the window off leaves all-one weights, so the round trip must give
    // x back.
    RuvoRealFft* fft = RuvoRealFft_Create(size, size, 0);
    ASSERT_NE(fft, nullptr);
    const std::vector<float> x = RealFftNoise(size, 7);
    RealFftSpectrum spectrum = RealFftForward(fft, x.data());
    const std::vector<float> back = RealFftInverse(fft, spectrum);
    for (int i = 0; i < size; ++i)
      ASSERT_NEAR(back[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 1e-5) << size;
    spectrum.im[0] = 3.0f;
    spectrum.im[static_cast<size_t>(size / 2)] = -5.0f;
    // Exact equality shows the inverse never reads im[0] or im[N/2].
    EXPECT_EQ(RealFftInverse(fft, spectrum), back) << size;
    RuvoRealFft_Free(fft);
  }

  // With the window on, the round trip gives the input times w².
  RuvoRealFft* windowed = RuvoRealFft_Create(512, 320, 1);
  ASSERT_NE(windowed, nullptr);
  const std::vector<float> x = RealFftNoise(512, 8);
  const std::vector<float> back = RealFftInverse(windowed, RealFftForward(windowed, x.data()));
  for (int i = 0; i < 512; ++i) {
    const float w = windowed->window.data[i];
    ASSERT_NEAR(back[static_cast<size_t>(i)], w * w * x[static_cast<size_t>(i)], 1e-5) << i;
  }
  RuvoRealFft_Free(windowed);
}

TEST(RuvoRealFftTest, UnalignedArraysGiveTheAlignedResults) {
  for (int use_window : {0, 1}) {
    RuvoRealFft* fft = RuvoRealFft_Create(256, 128, use_window);
    ASSERT_NE(fft, nullptr);
    // std::vector's storage is 16-byte aligned; shift it to be sure of both.
    std::vector<float> storage(256 + 16);
    float* aligned = storage.data();
    while (reinterpret_cast<uintptr_t>(aligned) % 32 != 0)
      ++aligned;
    // One float past a 32-byte boundary is 4 bytes off, so this pointer always takes the copy
    // path.
    float* unaligned = aligned + 1;
    const std::vector<float> x = RealFftNoise(256, 9);
    std::copy(x.begin(), x.end(), aligned);
    const RealFftSpectrum from_aligned = RealFftForward(fft, aligned);
    std::copy(x.begin(), x.end(), unaligned);
    const RealFftSpectrum from_unaligned = RealFftForward(fft, unaligned);
    // The direct and copied paths must match bit for bit: with all-one weights the copy is exact,
    // and with the window on both go through the same scratch.
    EXPECT_EQ(from_unaligned.re, from_aligned.re) << use_window;
    EXPECT_EQ(from_unaligned.im, from_aligned.im) << use_window;

    RuvoRealFft_Inverse(fft, from_aligned.re.data(), from_aligned.im.data(), aligned, 256);
    const std::vector<float> back_aligned(aligned, aligned + 256);
    RuvoRealFft_Inverse(fft, from_aligned.re.data(), from_aligned.im.data(), unaligned, 256);
    // Writing to the unaligned array forces the scratch path, which must give what the aligned
    // array got.
    EXPECT_EQ(std::vector<float>(unaligned, unaligned + 256), back_aligned) << use_window;

    // The split forms are the same transforms.
    RealFftSpectrum split(256);
    const RuvoFloatVector in = {aligned, 256, 0};
    RuvoSplitComplex out = {split.re.data(), split.im.data(), 129, 0};
    // x is copied back because the inverse above overwrote the aligned array.
    std::copy(x.begin(), x.end(), aligned);
    RuvoRealFft_ForwardSplit(fft, &in, &out);
    EXPECT_EQ(split.re, from_aligned.re);
    EXPECT_EQ(split.im, from_aligned.im);
    RuvoRealFft_Free(fft);
  }
}

TEST(RuvoRealFftTest, TransformsAllocateNothing) {
  RuvoRealFft* fft = RuvoRealFft_Create(1280, 640, 1);
  ASSERT_NE(fft, nullptr);
  const std::vector<float> x = RealFftNoise(1280, 10);
  RealFftSpectrum spectrum(1280);
  std::vector<float> out(1280);
  // Ten forward-inverse pairs must make no allocations: the object's buffers are reused each time.
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              for (int i = 0; i < 10; ++i) {
                RuvoRealFft_Forward(fft, x.data(), spectrum.re.data(), spectrum.im.data(), 1280);
                RuvoRealFft_Inverse(fft, spectrum.re.data(), spectrum.im.data(), out.data(), 1280);
              }
            }),
            0u);
  RuvoRealFft_Free(fft);
}

}  // namespace
