/*
 * Checks the FFT engine's setup rules, its accuracy against FFTW and a direct DFT, its unscaled
 * round trip, aliasing and work-area handling, its split output, and that transforms allocate
 * nothing. Most tests run the same checks over the vector and portable builds through a table of
 * function pointers. The bit-for-bit tests instead pick the CPU form with RuvoCpu_SetAvx2Only and
 * RuvoCpu_SetBaselineOnly, which are process-wide switches, so each such test sets both back to 0
 * before moving on.
 */
#include "src/common/ruvo_fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_fft_scalar_form.h"
#include "testing/dsp/reference_fft.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::ExpectEveryAllocationFailureHandled;
using tamrel::test::ReferenceComplexFft;
using tamrel::test::ReferenceRealFftPacked;
using tamrel::test::RuvoAllocationsDuring;
using tamrel::test::SignalRandom;

// One build of the engine; a setup made by one form's new_setup must be transformed and destroyed
// by that same form.
struct FftForm {
  const char* name;
  RuvoFftSetup* (*new_setup)(int, int);
  void (*destroy)(RuvoFftSetup*);
  void (*transform)(const RuvoFftSetup*, const float*, float*, float*, int);
};

const FftForm kFftForms[] = {
    {"vector", RuvoFft_NewSetup, RuvoFft_DestroySetup, RuvoFft_TransformOrdered},
    {"portable", RuvoFft_NewSetupScalarForm, RuvoFft_DestroySetupScalarForm,
     RuvoFft_TransformOrderedScalarForm},
};

// Sizes the library uses, and a few more.
const int kFftRealSizes[] = {32, 64, 96, 128, 160, 256, 320, 480, 512, 640, 960, 1024, 1920, 2048,
                             12288};

// The generator advances on every call, so successive signals in one test differ while the seed
// keeps them repeatable.
std::vector<float> FftRandom(SignalRandom& random, size_t n) {
  std::vector<float> x(n);
  for (float& v : x)
    v = static_cast<float>(random.Gaussian());
  return x;
}

// The packed real spectrum by a direct DFT in double.
std::vector<double> FftDirectPacked(const std::vector<float>& x) {
  const size_t n = x.size();
  // One period of cos and sin, looked up at index k·t mod n, so each term needs no trig call on a
  // large argument.
  std::vector<double> c(n), s(n);
  for (size_t i = 0; i < n; ++i) {
    c[i] = std::cos(2 * std::numbers::pi * i / n);
    s[i] = std::sin(2 * std::numbers::pi * i / n);
  }
  std::vector<double> packed(n);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    size_t index = 0;
    for (size_t t = 0; t < n; ++t) {
      re += x[t] * c[index];
      // Subtracted because the forward transform uses e^(−2πi·k·t/n).
      im -= x[t] * s[index];
      // Since k ≤ n/2 < n, one subtraction keeps index in [0, n).
      index += k;
      if (index >= n)
        index -= n;
    }
    // For real input X[0] and X[N/2] are real, so their real parts share slots 0 and 1; for n =
    // 32, X[16] goes to packed[1] and X[3] to packed[6] and packed[7].
    if (k == 0) {
      packed[0] = re;
    } else if (k == n / 2) {
      packed[1] = re;
    } else {
      packed[2 * k] = re;
      packed[2 * k + 1] = im;
    }
  }
  return packed;
}

// Largest difference relative to the largest magnitude of `reference`.
template <typename A, typename B>
double FftRelativeError(const A& got, const B& reference) {
  // The error is taken against the spectrum's peak rather than element by element, so near-zero
  // bins don't dominate; got must be at least as long as reference.
  double peak = 0, error = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(reference[i])));
    error = std::max(error, std::fabs(static_cast<double>(got[i]) - reference[i]));
  }
  return error / peak;
}

// 448 and 112 fail because their quarters, 112 and 28, have the factor 7; 16 is not a multiple of
// 32 for the real kind, 8 not a multiple of 16 for the complex kind, and kind 2 is no kind.
TEST(RuvoFftTest, SetsUpSupportedSizesOnly) {
  struct Case {
    int size;
    int kind;
    bool supported;
  };
  const Case kCases[] = {
      {32, RUVO_FFT_REAL, true},     {64, RUVO_FFT_REAL, true},     {96, RUVO_FFT_REAL, true},
      {160, RUVO_FFT_REAL, true},    {12288, RUVO_FFT_REAL, true},  {448, RUVO_FFT_REAL, false},
      {0, RUVO_FFT_REAL, false},     {-32, RUVO_FFT_REAL, false},   {16, RUVO_FFT_REAL, false},
      {100, RUVO_FFT_REAL, false},   {16, RUVO_FFT_COMPLEX, true},  {48, RUVO_FFT_COMPLEX, true},
      {112, RUVO_FFT_COMPLEX, false}, {8, RUVO_FFT_COMPLEX, false}, {64, 2, false},
  };
  for (const FftForm& form : kFftForms) {
    for (const Case& c : kCases) {
      RuvoFftSetup* setup = form.new_setup(c.size, c.kind);
      EXPECT_EQ(setup != nullptr, c.supported) << form.name << " " << c.size << " kind " << c.kind;
      // Unsupported cases pass NULL here, so both forms' destroy must accept it.
      form.destroy(setup);
    }
  }
  RuvoFft_DestroySetup(nullptr);
}

TEST(RuvoFftTest, SetupFailsCleanly) {
  // The lambda frees whatever it got, NULL included, and reports whether setup succeeded; 2 is the
  // count this helper must return for a 512-point real setup.
  EXPECT_EQ(ExpectEveryAllocationFailureHandled([] {
              RuvoFftSetup* setup = RuvoFft_NewSetup(512, RUVO_FFT_REAL);
              RuvoFft_DestroySetup(setup);
              return setup != nullptr;
            }),
            2u);
}

TEST(RuvoFftTest, ForwardMatchesFftwAndADirectDft) {
  SignalRandom random(41);
  for (int n : kFftRealSizes) {
    const std::vector<float> x = FftRandom(random, n);
    const std::vector<double> fftw = ReferenceRealFftPacked(x);
    const std::vector<double> direct = FftDirectPacked(x);
    for (const FftForm& form : kFftForms) {
      RuvoFftSetup* setup = form.new_setup(n, RUVO_FFT_REAL);
      ASSERT_NE(setup, nullptr) << n;
      std::vector<float> out(n);
      // A null work area makes the transform use its own stack area.
      form.transform(setup, x.data(), out.data(), nullptr, RUVO_FFT_FORWARD);
      EXPECT_LT(FftRelativeError(out, fftw), 1e-5) << form.name << " " << n;
      EXPECT_LT(FftRelativeError(out, direct), 1e-5) << form.name << " " << n;
      form.destroy(setup);
    }
  }
}

TEST(RuvoFftTest, BackwardOfForwardGivesNTimesTheInput) {
  SignalRandom random(42);
  for (int n : kFftRealSizes) {
    const std::vector<float> x = FftRandom(random, n);
    for (const FftForm& form : kFftForms) {
      RuvoFftSetup* setup = form.new_setup(n, RUVO_FFT_REAL);
      std::vector<float> spectrum(n), back(n);
      form.transform(setup, x.data(), spectrum.data(), nullptr, RUVO_FFT_FORWARD);
      form.transform(setup, spectrum.data(), back.data(), nullptr, RUVO_FFT_BACKWARD);
      std::vector<double> scaled(x.begin(), x.end());
      // The transforms are unscaled, so backward of forward is n times the input.
      for (double& v : scaled)
        v *= n;
      EXPECT_LT(FftRelativeError(back, scaled), 1e-5) << form.name << " " << n;
      form.destroy(setup);
    }
  }
}

TEST(RuvoFftTest, ImpulseAndAlternatingSigns) {
  for (int n : {32, 96, 512, 12288}) {
    for (const FftForm& form : kFftForms) {
      RuvoFftSetup* setup = form.new_setup(n, RUVO_FFT_REAL);
      std::vector<float> impulse(n, 0.0f), alternating(n), out(n);
      impulse[0] = 1.0f;
      for (int i = 0; i < n; ++i)
        alternating[i] = i % 2 ? -1.0f : 1.0f;
      form.transform(setup, impulse.data(), out.data(), nullptr, RUVO_FFT_FORWARD);
      for (int i = 0; i < n; ++i) {
        // An impulse gives X[k] = 1 for every k: slots 0 and 1 and every even slot hold real parts
        // of 1, and the odd slots from 3 on hold imaginary parts of 0.
        const float expected = i < 2 || i % 2 == 0 ? 1.0f : 0.0f;
        ASSERT_NEAR(out[i], expected, 1e-6) << form.name << " " << n << " slot " << i;
      }
      form.transform(setup, alternating.data(), out.data(), nullptr, RUVO_FFT_FORWARD);
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(out[i], i == 1 ? n : 0.0f, 1e-6 * n) << form.name << " " << n << " slot " << i;
      form.destroy(setup);
    }
  }
}

TEST(RuvoFftTest, InPlaceEqualsOutOfPlaceAndWorkAreaIsOptional) {
  SignalRandom random(43);
  // 64: an odd number of passes; 128 and 160: even.
  for (int n : {64, 128, 160, 12288}) {
    const std::vector<float> x = FftRandom(random, n);
    RuvoFftSetup* setup = RuvoFft_NewSetup(n, RUVO_FFT_REAL);
    for (int direction : {RUVO_FFT_FORWARD, RUVO_FFT_BACKWARD}) {
      // work holds exactly N floats, the size the header asks of the real kind.
      std::vector<float> apart(n), in_place = x, with_work(n), work(n);
      RuvoFft_TransformOrdered(setup, x.data(), apart.data(), nullptr, direction);
      RuvoFft_TransformOrdered(setup, in_place.data(), in_place.data(), nullptr, direction);
      RuvoFft_TransformOrdered(setup, x.data(), with_work.data(), work.data(), direction);
      // Exact equality: aliasing and an outside work area must not change a single bit.
      EXPECT_EQ(in_place, apart) << n << " direction " << direction;
      EXPECT_EQ(with_work, apart) << n << " direction " << direction;
    }
    RuvoFft_DestroySetup(setup);
  }
}

TEST(RuvoFftTest, VectorAndPortableFormsAgree) {
  SignalRandom random(44);
  for (int n : kFftRealSizes) {
    const std::vector<float> x = FftRandom(random, n);
    RuvoFftSetup* vector_setup = RuvoFft_NewSetup(n, RUVO_FFT_REAL);
    RuvoFftSetup* portable_setup = RuvoFft_NewSetupScalarForm(n, RUVO_FFT_REAL);
    std::vector<float> a(n), b(n);
    RuvoFft_TransformOrdered(vector_setup, x.data(), a.data(), nullptr, RUVO_FFT_FORWARD);
    RuvoFft_TransformOrderedScalarForm(portable_setup, x.data(), b.data(), nullptr,
                                       RUVO_FFT_FORWARD);
    // A tolerance, not bit equality, between the vector and portable builds.
    EXPECT_LT(FftRelativeError(a, b), 1e-6) << n;
    RuvoFft_DestroySetup(vector_setup);
    RuvoFft_DestroySetupScalarForm(portable_setup);
  }
}

// Where the processor has AVX2 (AVX-512) the engine takes its AVX2 (AVX-512)
// form: every size of both kinds, forward, backward and in place, gives the
// baseline form's bits, zeros' signs and denormals included.
TEST(RuvoFftTest, VectorAndBaselineFormsGiveTheSameBits) {
  SignalRandom random(46);
  struct Case {
    int size, kind;
  };
  std::vector<Case> cases;
  for (int n : kFftRealSizes)
    cases.push_back({n, RUVO_FFT_REAL});
  for (int n : {16, 48, 64, 80, 240, 1024, 12288})
    cases.push_back({n, RUVO_FFT_COMPLEX});
  for (const Case& c : cases) {
    // The complex kind reads and writes N interleaved (re, im) pairs, so 2N floats.
    const int floats = c.kind == RUVO_FFT_REAL ? c.size : 2 * c.size;
    // Besides random values: zeros of both signs, and those with ±1 and
    // denormals between.
    const float kAwkward[] = {-0.0f, 0.0f, -1.0f, 1.0f, 1e-41f, -1e-41f};
    std::vector<float> zeros(floats), awkward(floats);
    for (int i = 0; i < floats; ++i) {
      // zeros draws only from ±0; awkward draws from all six values.
      zeros[i] = kAwkward[random.NextU64() % 2];
      awkward[i] = kAwkward[random.NextU64() % 6];
    }
    for (const std::vector<float>& x : {FftRandom(random, floats), zeros, awkward}) {
      // The setup is made before the switches change, so one setup must serve every form.
      RuvoFftSetup* setup = RuvoFft_NewSetup(c.size, c.kind);
      ASSERT_NE(setup, nullptr) << c.size;
      // The widest form the processor has, the AVX2 form, the baseline form.
      std::vector<float> results[3][3];
      // Form 0 has both switches off and takes the widest form; form 1 is AVX2 only; form 2 is
      // baseline only. Per form, results hold the forward, the backward of that forward, and an
      // in-place forward.
      for (int form = 0; form < 3; ++form) {
        RuvoCpu_SetAvx2Only(form == 1);
        RuvoCpu_SetBaselineOnly(form == 2);
        std::vector<float>* r = results[form];
        r[0].resize(floats);
        r[1].resize(floats);
        RuvoFft_TransformOrdered(setup, x.data(), r[0].data(), nullptr, RUVO_FFT_FORWARD);
        RuvoFft_TransformOrdered(setup, r[0].data(), r[1].data(), nullptr, RUVO_FFT_BACKWARD);
        r[2] = x;
        RuvoFft_TransformOrdered(setup, r[2].data(), r[2].data(), nullptr, RUVO_FFT_FORWARD);
      }
      // Back to the default form for the tests that follow.
      RuvoCpu_SetAvx2Only(0);
      RuvoCpu_SetBaselineOnly(0);
      for (int form = 0; form < 2; ++form) {
        // memcmp rather than ==, so a zero of the other sign or a changed denormal counts as a
        // difference.
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(
              memcmp(results[form][k].data(), results[2][k].data(), sizeof(float) * floats), 0)
              << c.size << " kind " << c.kind << " form " << form << " result " << k;
      }
      RuvoFft_DestroySetup(setup);
    }
  }
}

// The split forward is the ordered output's values times the scale, bit for
// bit (X[0] unscaled), in every form, with or without a work area and with
// re written over the input.
TEST(RuvoFftTest, ForwardSplitIsTheOrderedOutputScaled) {
  struct SplitForm {
    const char* name;
    RuvoFftSetup* (*new_setup)(int, int);
    void (*destroy)(RuvoFftSetup*);
    void (*transform)(const RuvoFftSetup*, const float*, float*, float*, int);
    void (*split)(const RuvoFftSetup*, const float*, float*, float*, float, float*);
    // These flags are applied before the setup is made and stay in force through the transforms.
    int baseline_only;
    int avx2_only;
  };
  const SplitForm kForms[] = {
      {"vector", RuvoFft_NewSetup, RuvoFft_DestroySetup, RuvoFft_TransformOrdered,
       RuvoFft_ForwardSplit, 0, 0},
      {"avx2", RuvoFft_NewSetup, RuvoFft_DestroySetup, RuvoFft_TransformOrdered,
       RuvoFft_ForwardSplit, 0, 1},
      {"baseline", RuvoFft_NewSetup, RuvoFft_DestroySetup, RuvoFft_TransformOrdered,
       RuvoFft_ForwardSplit, 1, 0},
      {"portable", RuvoFft_NewSetupScalarForm, RuvoFft_DestroySetupScalarForm,
       RuvoFft_TransformOrderedScalarForm, RuvoFft_ForwardSplitScalarForm, 0, 0},
  };
  SignalRandom random(47);
  // 3e38 is near the float maximum, so the sums can overflow and the bit comparison covers
  // infinities as well.
  const float kAwkward[] = {-0.0f, 0.0f, -1.0f, 1.0f, 1e-41f, -1e-41f, 3e38f};
  for (int n : kFftRealSizes) {
    std::vector<float> awkward(n);
    for (float& v : awkward)
      v = kAwkward[random.NextU64() % 7];
    const float scale = 1.0f / static_cast<float>(n);
    const int half = n / 2;
    for (const std::vector<float>& x : {FftRandom(random, n), awkward}) {
      for (const SplitForm& form : kForms) {
        RuvoCpu_SetBaselineOnly(form.baseline_only);
        RuvoCpu_SetAvx2Only(form.avx2_only);
        RuvoFftSetup* setup = form.new_setup(n, RUVO_FFT_REAL);
        std::vector<float> packed(n);
        form.transform(setup, x.data(), packed.data(), nullptr, RUVO_FFT_FORWARD);
        std::vector<float> expected_re(half + 1), expected_im(half + 1);
        // X[0] stays unscaled; X[N/2] comes from slot 1 and is scaled; expected_im[0] and
        // expected_im[half] stay at the vector's zeros.
        expected_re[0] = packed[0];
        expected_re[half] = packed[1] * scale;
        for (int k = 1; k < half; ++k) {
          expected_re[k] = packed[2 * k] * scale;
          expected_im[k] = packed[2 * k + 1] * scale;
        }
        // Filled with 7 so a slot the split leaves unwritten shows up as a mismatch; the split's
        // work area takes 2N floats.
        std::vector<float> re(half + 1, 7.0f), im(half + 1, 7.0f), work(2 * n);
        form.split(setup, x.data(), re.data(), im.data(), scale, nullptr);
        // re over the input's first half.
        std::vector<float> shared = x, shared_im(half + 1, 7.0f);
        form.split(setup, shared.data(), shared.data(), shared_im.data(), scale, work.data());
        // Only the first N/2 + 1 floats of shared are split output; the rest is what is left of
        // the input.
        shared.resize(half + 1);
        const size_t bytes = sizeof(float) * (half + 1);
        EXPECT_EQ(memcmp(re.data(), expected_re.data(), bytes), 0) << form.name << " " << n;
        EXPECT_EQ(memcmp(im.data(), expected_im.data(), bytes), 0) << form.name << " " << n;
        EXPECT_EQ(memcmp(shared.data(), expected_re.data(), bytes), 0) << form.name << " " << n;
        EXPECT_EQ(memcmp(shared_im.data(), expected_im.data(), bytes), 0) << form.name << " " << n;
        form.destroy(setup);
      }
      // Reset after each input so the next form and the following tests start from the default.
      RuvoCpu_SetBaselineOnly(0);
      RuvoCpu_SetAvx2Only(0);
    }
  }
}

TEST(RuvoFftTest, ComplexKindMatchesFftw) {
  SignalRandom random(45);
  for (int n : {16, 48, 64, 80, 240, 1024}) {
    // x holds n interleaved complex values, so 2n floats.
    const std::vector<float> x = FftRandom(random, 2 * n);
    const std::vector<float> reference = ReferenceComplexFft(x);
    for (const FftForm& form : kFftForms) {
      RuvoFftSetup* setup = form.new_setup(n, RUVO_FFT_COMPLEX);
      ASSERT_NE(setup, nullptr) << n;
      std::vector<float> out(2 * n), back(2 * n);
      form.transform(setup, x.data(), out.data(), nullptr, RUVO_FFT_FORWARD);
      EXPECT_LT(FftRelativeError(out, reference), 1e-5) << form.name << " " << n;
      form.transform(setup, out.data(), back.data(), nullptr, RUVO_FFT_BACKWARD);
      std::vector<double> scaled(x.begin(), x.end());
      for (double& v : scaled)
        v *= n;
      EXPECT_LT(FftRelativeError(back, scaled), 1e-5) << form.name << " " << n;
      std::vector<float> in_place = x;
      form.transform(setup, in_place.data(), in_place.data(), nullptr, RUVO_FFT_FORWARD);
      // The in-place forward must match the out-of-place output exactly.
      EXPECT_EQ(in_place, out) << form.name << " " << n;
      form.destroy(setup);
    }
  }
}

TEST(RuvoFftTest, TransformsAllocateNothing) {
  RuvoFftSetup* setup = RuvoFft_NewSetup(1024, RUVO_FFT_REAL);
  std::vector<float> x(1024, 1.0f), y(1024);
  // Both directions run with a null work area, so the stack work area must not count as an
  // allocation.
  EXPECT_EQ(RuvoAllocationsDuring([&] {
              RuvoFft_TransformOrdered(setup, x.data(), y.data(), nullptr, RUVO_FFT_FORWARD);
              RuvoFft_TransformOrdered(setup, y.data(), x.data(), nullptr, RUVO_FFT_BACKWARD);
            }),
            0u);
  RuvoFft_DestroySetup(setup);
}

}  // namespace
