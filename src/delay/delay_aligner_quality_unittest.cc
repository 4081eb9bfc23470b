// The reference the aligner returns, measured against the echo in the near
// end: seconds of audio through the aligner for every format, delay,
// estimator and mode, so it runs in the release lane only.
#include <complex>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "src/delay/delay_aligner.h"
#include "src/delay/delay_aligner_test_scenario.h"

namespace {

using tamrel::test::AlignEstimator;
using tamrel::test::AlignRun;
using tamrel::test::AlignScenario;
using tamrel::test::AlignSource;
using tamrel::test::kAlignRate;
using tamrel::test::MakeAlignScenario;
using tamrel::test::MakeAlignSource;
using tamrel::test::RunAligner;
using tamrel::test::ScopedAligner;

// How far (ms) the reference leads the near signal over the last `seconds`:
// the lag in [-20, 100) ms of the largest cross-correlation, by FFTW.
double ReferenceLeadMs(const AlignRun& run, double seconds) {
  const size_t length = static_cast<size_t>(seconds * kAlignRate);
  const size_t start = run.reference.size() - length;
  // Room for the window and the lags either side without wrapping.
  const int size = 1 << 17;
  std::vector<double> a(size, 0.0), b(size, 0.0);
  for (size_t i = 0; i < length; ++i) {
    a[i] = run.reference[start + i];
    b[i] = run.near[start + i];
  }
  std::vector<std::complex<double>> fa(size / 2 + 1), fb(size / 2 + 1);
  fftw_plan pa = fftw_plan_dft_r2c_1d(size, a.data(), reinterpret_cast<fftw_complex*>(fa.data()),
                                      FFTW_ESTIMATE);
  fftw_execute(pa);
  fftw_execute_dft_r2c(pa, b.data(), reinterpret_cast<fftw_complex*>(fb.data()));
  fftw_destroy_plan(pa);
  // c[L] = Σ a[t]·b[t + L]: the inverse of conj(A)·B.
  for (size_t k = 0; k < fa.size(); ++k)
    fa[k] = std::conj(fa[k]) * fb[k];
  std::vector<double> c(size);
  fftw_plan pc = fftw_plan_dft_c2r_1d(size, reinterpret_cast<fftw_complex*>(fa.data()), c.data(),
                                      FFTW_ESTIMATE);
  fftw_execute(pc);
  fftw_destroy_plan(pc);
  int best = 0;
  for (int lag = -960; lag < 4800; ++lag) {
    const double v = c[static_cast<size_t>((lag + size) % size)];
    if (v > c[static_cast<size_t>((best + size) % size)])
      best = lag;
  }
  return best * 1000.0 / kAlignRate;
}

TEST(DelayAlignerTest, ReferenceLeadsTheEchoByTheModesMargin) {
  const struct {
    int rate;
    int channels;
  } formats[] = {{48000, 2}, {44100, 1}};
  const struct {
    AlignEstimator estimator;
    double delay_ms;
  } delays[] = {{AlignEstimator::kGccPhat, 100},     {AlignEstimator::kGccPhat, 250},
                {AlignEstimator::kGccPhat, 600},     {AlignEstimator::kFingerprint, 100},
                {AlignEstimator::kFingerprint, 250}};
  constexpr double kHopMs = 64.0 * 1000.0 / 5536.0;
  for (const auto& format : formats) {
    const AlignSource source = MakeAlignSource(format.rate, 8.0, 29);
    for (const auto& d : delays) {
      const AlignScenario scenario = MakeAlignScenario(source, format.channels, d.delay_ms);
      for (int mode : {0, 1}) {
        SCOPED_TRACE(testing::Message()
                     << format.rate << " Hz x" << format.channels << ", " << d.delay_ms
                     << " ms, estimator " << static_cast<int>(d.estimator) << ", mode " << mode);
        ScopedAligner h(RuvoDelayAligner_Create(kAlignRate, 1, static_cast<int>(d.estimator)));
        RuvoDelayAligner_SetCompensationMode(h.get(), mode);
        const AlignRun run = RunAligner(h.get(), scenario);
        // Converged: the compensation held over the measured last 2 s.
        const size_t last = run.compensation.size();
        ASSERT_GT(run.compensation[last - 1], 0);
        EXPECT_EQ(run.compensation[last - 100], run.compensation[last - 1]);
        const double lead = ReferenceLeadMs(run, 2.0);
        double low = mode == 1 ? 0.0 : 20.0;
        double high = low + 20.0;
        if (d.estimator == AlignEstimator::kFingerprint) {
          low += 15.0 - kHopMs;
          high += 15.0 + kHopMs;
        }
        // A few samples of slack for the estimate's own rounding.
        EXPECT_GE(lead, low - 0.1);
        EXPECT_LE(lead, high + 0.1);
      }
    }
  }
}

}  // namespace
