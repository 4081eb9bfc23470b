// The detector's kernels with an AVX2 form give their baseline form's bits:
// each kernel on awkward values, and the whole detector on noisy speech.
// Where the processor lacks AVX2 both runs take the baseline form.
#include <stdint.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ruvo_cpu.h"
#include "src/vad/ruvo_lpc.h"
#include "src/vad/ruvo_vad.h"
#include "src/vad/ruvo_vad_rdft.h"
#include "src/vad/ruvo_vad_test_signals.h"
#include "testing/dsp/ruvo_scoped.h"

namespace tamrel::test {
namespace {

// Runs `work` with every kernel in its baseline form, then in the form the
// processor offers, and returns both results.
template <typename Work>
auto VadBothForms(Work&& work) {
  RuvoCpu_SetBaselineOnly(1);
  auto baseline = work();
  RuvoCpu_SetBaselineOnly(0);
  return std::make_pair(baseline, work());
}

// The values' bits, every NaN as one pattern: which operand's NaN an
// instruction passes on is the one thing the two forms may differ in.
template <typename T>
std::vector<uint64_t> VadBits(const std::vector<T>& v) {
  std::vector<uint64_t> bits;
  for (T x : v) {
    uint64_t b = 0;
    if (x == x)
      std::memcpy(&b, &x, sizeof(T));
    else
      b = ~uint64_t{0};
    bits.push_back(b);
  }
  return bits;
}

TEST(RuvoVadVectorFormsTest, KernelsGiveTheBaselineBits) {
  if (!RuvoCpu_UseAvx2())
    printf("no AVX2 here: the baseline form against itself\n");
  const double awkward[] = {0.0, -0.0, 1e-310, -1e-310, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1e300, -3.5};
  std::mt19937 random(7);
  std::normal_distribution<double> normal(0.0, 1000.0);
  for (int trial = 0; trial < 200; ++trial) {
    // Autocorrelation of the detector's window lengths and orders, and
    // others around them.
    const size_t n = 20 + trial % 220;
    const size_t order = trial % 17;
    std::vector<double> x(n);
    for (double& v : x)
      v = trial % 5 == 0 ? awkward[random() % 8] : normal(random);
    const auto lpc = VadBothForms([&] {
      std::vector<double> r(order + 1);
      RuvoLpc_AutoCorr(r.data(), x.data(), n, order);
      return r;
    });
    ASSERT_EQ(VadBits(lpc.first), VadBits(lpc.second)) << "autocorrelation, trial " << trial;

    // The real DFT of a few leading samples, as the spectral peak takes it.
    const size_t leading = 1 + trial % 32;
    std::vector<float> a(512, 0.0f);
    for (size_t k = 0; k < leading; ++k)
      a[k] = static_cast<float>(trial % 5 == 0 ? awkward[random() % 8] : normal(random));
    const auto dft = VadBothForms([&] {
      std::vector<float> out = a;
      size_t work[2] = {0, 0};
      float table[256];
      RuvoVadRdft_ForwardLeading(512, out.data(), leading, work, table);
      return out;
    });
    ASSERT_EQ(VadBits(dft.first), VadBits(dft.second)) << "real DFT, trial " << trial;
  }
}

TEST(RuvoVadVectorFormsTest, DetectorGivesTheBaselineProbabilities) {
  const std::vector<int16_t> speech = VadSpeechWithPauses(300);
  ASSERT_FALSE(speech.empty()) << "espeak-ng or sox missing";
  const std::vector<int16_t> noisy = VadAddPinkNoise(speech, 10.0, 3);
  for (int mode : {1, 3}) {
    const auto probabilities = VadBothForms([&] {
      RuvoScoped<RuvoVad, RuvoVad_Free> vad(RuvoVad_Create(mode));
      std::vector<float> out;
      for (size_t at = 0; at + 160 <= noisy.size(); at += 160)
        out.push_back(RuvoVad_Process(vad.get(), noisy.data() + at, 16000, 1, 160));
      return out;
    });
    EXPECT_EQ(VadBits(probabilities.first), VadBits(probabilities.second)) << "mode " << mode;
  }
}

}  // namespace
}  // namespace tamrel::test
