/*
 * Tests the percepnet noise-suppression filter by driving its frame entry points, lowband_process
 * and Process32khz, directly, with models the build wrote and a capture of the library's log
 * lines. The helpers make a filter, seeded speech-like input, a loop that feeds 320-sample frames
 * as one band or two, and the worst error against the input shifted by the filter's delay. A
 * double-precision transcription recomputes one hop's features, smoothed ratio and bin gains from
 * the filter's own analysis buffer and pitch period, and the tests compare these with what the
 * filter exposes. Other tests cover disabled pass-through, failed or missing models, Reset, engine
 * restarts on a new path and failed allocations.
 */
#include "src/ains/ains_filter_percepnet.h"

#include <math.h>

#include <algorithm>
#include <complex>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "src/common/ruvo_memory.h"
#include "testing/base/source_paths.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/test_signals.h"
#include "testing/zorvel/percepnet_test_models.h"

namespace {

using tamrel::test::PercepnetBandValues;
using tamrel::test::ScopedRuvoLogCapture;
using tamrel::test::SignalRandom;

// The input-to-output delay in samples, one 320-sample frame: the first 320 output samples of each
// band are zero, and later ones are compared with the input this far back.
constexpr int kPercepnetTestDelay = 320;

struct PercepnetFilterDeleter {
  void operator()(AinsFilterPercepnet* filter) const { delete filter; }
};
using PercepnetFilterPtr = std::unique_ptr<AinsFilterPercepnet, PercepnetFilterDeleter>;

// Create returns void*, so the pointer is cast to RuvoAinsFilter first and only then down to the
// filter type. An empty result skips SetEnabled, and callers assert on the pointer.
PercepnetFilterPtr NewPercepnetFilter(int enabled = 1) {
  void* made = AinsFilterPercepnet::Create(nullptr);
  PercepnetFilterPtr filter(
      static_cast<AinsFilterPercepnet*>(static_cast<RuvoAinsFilter*>(made)));
  if (filter)
    filter->SetEnabled(enabled);
  return filter;
}

// Speech-like audio at −20 dBFS on the 16-bit scale.
std::vector<int16_t> PercepnetTestSpeech(size_t samples, uint64_t seed = 11) {
  // The same seed gives the same samples, so filters fed separately see identical input.
  SignalRandom random(seed);
  return tamrel::test::ToS16(tamrel::test::SpeechLike(random, 16000, samples, -20.0));
}

// Runs `input` through lowband_process in frames of 320 samples; with
// `upper`, as two bands (the low band `input`, the upper `upper`), whose
// processed upper band goes to *upper_out.
std::vector<int16_t> RunPercepnetFrames(AinsFilterPercepnet* filter,
                                        const std::vector<int16_t>& input,
                                        const std::vector<int16_t>* upper = nullptr,
                                        std::vector<int16_t>* upper_out = nullptr) {
  // Only whole 320-sample frames are processed; any tail shorter than a frame stays zero in the
  // result, e.g. 330 input samples end in 10 zeros.
  std::vector<int16_t> out(input.size());
  for (size_t at = 0; at + 320 <= input.size(); at += 320) {
    // With two bands the low band fills [0, 320) and the upper band [320, 640); the total length
    // is passed with 320 as the per-band length, and processing happens in place.
    int16_t bands[640];
    std::copy_n(input.begin() + static_cast<long>(at), 320, bands);
    if (upper)
      std::copy_n(upper->begin() + static_cast<long>(at), 320, bands + 320);
    filter->lowband_process(bands, upper ? 640 : 320, 320);
    std::copy_n(bands, 320, out.begin() + static_cast<long>(at));
    if (upper_out)
      std::copy_n(bands + 320, 320, upper_out->begin() + static_cast<long>(at));
  }
  return out;
}

// The largest |out[t] − in[t − delay]| after the first `delay` samples.
int PercepnetDelayedError(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                          int delay) {
  int worst = 0;
  // Starting at `delay` keeps t − delay in range; the difference of two int16 values is computed
  // in int, so it cannot overflow.
  for (size_t t = static_cast<size_t>(delay); t < out.size(); ++t)
    worst = std::max(worst, abs(out[t] - in[t - static_cast<size_t>(delay)]));
  return worst;
}

// The path of a model of PercepnetMadeModels(), which the build wrote.
std::string MadeModel(const std::string& name) {
  const std::string path = base::test::BuildPath(KELVORA_PERCEPNET_TEST_MODELS) + "/" + name;
  // EXPECT rather than ASSERT: the path is returned even when missing, and the later
  // SetModelFilePath call then fails the test.
  EXPECT_TRUE(base::PathExists(base::FilePath(path))) << path;
  return path;
}

// The temporary directory supplies Path(), used below for a model file that is never created.
class AinsFilterPercepnetTest : public base::test::TempDirTest {};

TEST_F(AinsFilterPercepnetTest, DisabledFilterLeavesFramesBitIdentical) {
  ScopedRuvoLogCapture log;
  PercepnetFilterPtr filter = NewPercepnetFilter(0);
  ASSERT_TRUE(filter);
  ASSERT_EQ(0, filter->SetModelFilePath(MadeModel("unit.zorvel").c_str(), ""));
  const std::vector<int16_t> speech = PercepnetTestSpeech(3200);
  for (int samples : {320, 640, 960}) {
    SCOPED_TRACE(samples);
    // Frames of 640 and 960 samples still step by 320, so they overlap; each is checked against
    // its own copy, so nothing carries between them.
    for (size_t at = 0; at + static_cast<size_t>(samples) <= speech.size(); at += 320) {
      std::vector<int16_t> frame(speech.begin() + static_cast<long>(at),
                                 speech.begin() + static_cast<long>(at) + samples);
      const std::vector<int16_t> before = frame;
      filter->Process32khz(frame.data(), samples);
      ASSERT_EQ(before, frame);
      filter->lowband_process(frame.data(), samples, 320);
      ASSERT_EQ(before, frame);
    }
  }
  // The disabled filter logs nothing for any frame of either entry point.
  EXPECT_EQ(1u, log.lines().size());  // the load line only
}

TEST_F(AinsFilterPercepnetTest, WithoutAModelEveryHopFailsAndAudioPassesDelayed) {
  // No model, and a model whose outputs hold 20 values instead of 34 (the
  // filter would read past them): both fail every hop.
  const std::string short_outputs = MadeModel("short.zorvel");
  // The empty string stands for no SetModelFilePath call at all.
  for (const std::string& model : {std::string(), short_outputs}) {
    SCOPED_TRACE(model);
    PercepnetFilterPtr filter = NewPercepnetFilter();
    if (!model.empty()) {
      ASSERT_EQ(0, filter->SetModelFilePath(model.c_str(), ""));
    }
    // The capture starts after loading, so it holds only the hop errors.
    ScopedRuvoLogCapture log;
    const std::vector<int16_t> low = PercepnetTestSpeech(16000, 1);
    const std::vector<int16_t> high = PercepnetTestSpeech(16000, 2);
    std::vector<int16_t> high_out(high.size());
    const std::vector<int16_t> low_out = RunPercepnetFrames(filter.get(), low, &high, &high_out);

    const std::vector<ScopedRuvoLogCapture::Line> lines = log.lines();
    // Each 320-sample frame is two hops, so 50 frames of one second give 100 error lines.
    ASSERT_EQ(2u * 16000 / 320, lines.size());
    for (const auto& line : lines) {
      EXPECT_EQ(12, line.code);
      EXPECT_EQ("ains model inference error", line.text);
    }
    for (int t = 0; t < kPercepnetTestDelay; ++t) {
      ASSERT_EQ(0, low_out[t]) << t;
      ASSERT_EQ(0, high_out[t]) << t;
    }
    // Analysis and synthesis alone: within one step of the 16-bit scale.
    EXPECT_LE(PercepnetDelayedError(low, low_out, kPercepnetTestDelay), 1);
    // With every hop failing, the upper band is an exact copy of its input 320 samples back, while
    // the low band still passes through analysis and synthesis.
    EXPECT_EQ(0, PercepnetDelayedError(high, high_out, kPercepnetTestDelay));
    // A failing hop leaves the smoothed ratio at zero.
    EXPECT_EQ(0.0f, filter->smoothed_ratio());

    // After Reset the upper band starts again with 320 samples of silence.
    filter->Reset();
    std::vector<int16_t> again(320);
    const std::vector<int16_t> loud(320, 12345);
    RunPercepnetFrames(filter.get(), loud, &loud, &again);
    // Reset clears the upper band's delay line, so even a constant 12345 input comes out as 320
    // zeros.
    EXPECT_EQ(std::vector<int16_t>(320, 0), again);
  }
}

TEST_F(AinsFilterPercepnetTest, UnitGainsDelayTheInputAndZeroGainsSilenceIt) {
  ScopedRuvoLogCapture log;
  PercepnetFilterPtr filter = NewPercepnetFilter();
  ASSERT_EQ(0, filter->SetModelFilePath(MadeModel("unit.zorvel").c_str(), ""));
  const std::vector<int16_t> speech = PercepnetTestSpeech(16000);
  std::vector<int16_t> head(speech.begin(), speech.begin() + 320);

  // g = 1: q = 1 / 0.0001 from the first hop, so the ratio is 5000 after
  // one hop and 7500 after two.
  RunPercepnetFrames(filter.get(), head);
  // With mean gain m = 1, q = 1 / max(1 − 1, 0.0001) = 10000; from ratio 0 the two hops of this
  // frame give (10000 + 0)/2 = 5000, then (10000 + 5000)/2 = 7500.
  EXPECT_FLOAT_EQ(7500.0f, filter->smoothed_ratio());
  for (int k = 0; k < kPercepnetBins; ++k)
    ASSERT_NEAR(1.0f, filter->bin_gains()[k], 1e-5f) << k;
  filter->Reset();
  const std::vector<int16_t> out = RunPercepnetFrames(filter.get(), speech);
  // Fifty frames of unit gains reproduce the input shifted by 320 samples, within one step of
  // rounding.
  EXPECT_LE(PercepnetDelayedError(speech, out, kPercepnetTestDelay), 1);
  for (const auto& line : log.lines())
    EXPECT_NE(12, line.code) << line.text;

  // g = 0 from a new model: the ratio halves each hop, and the output is
  // silent once the last unit-gain hop has left the overlap.
  ASSERT_EQ(0, filter->SetModelFilePath(MadeModel("zero.zorvel").c_str(), ""));
  float ratio = filter->smoothed_ratio();
  // After 100 unit-gain hops since Reset the ratio has converged toward 10000.
  ASSERT_GT(ratio, 9000.0f);
  for (int round = 0; round < 6; ++round) {
    std::vector<int16_t> frame(speech.begin(), speech.begin() + 320);
    filter->lowband_process(frame.data(), 320, 320);
    // Zero gains make q = 0, so each hop halves the ratio; the two hops per frame divide it by 4.
    ratio /= 4.0f;
    EXPECT_FLOAT_EQ(ratio, filter->smoothed_ratio()) << round;
    // The first zero-gain frame still carries overlap from the last unit-gain hop; every later
    // frame is all zeros.
    if (round > 0) {
      EXPECT_EQ(std::vector<int16_t>(320, 0), frame) << round;
    }
  }
}

// --- A double-precision transcription of the hop's analysis and gains. ---

using PercepnetComplex = std::complex<double>;

// A direct DFT of 320 windowed samples, scaled by 1/320, for bins 0 … 160 only; it costs 161 × 320
// terms per call.
std::vector<PercepnetComplex> PercepnetReferenceSpectrum(const std::vector<double>& frame) {
  std::vector<PercepnetComplex> out(kPercepnetBins);
  for (int k = 0; k < kPercepnetBins; ++k) {
    PercepnetComplex sum = 0.0;
    for (int n = 0; n < 320; ++n) {
      const double window = sin(M_PI * n / 320.0);  // the periodic square-root Hann window
      sum += window * frame[n] * std::polar(1.0, -2.0 * M_PI * k * n / 320.0);
    }
    out[k] = sum / 320.0;
  }
  return out;
}

// Triangular pooling: a bin k in band b, at fraction f = (k − e)/w of the width, gives 1 − f to
// band b and f to band b + 1. The end bands get only one side, hence the doubling. Bin 160 lies in
// no band and adds nothing.
std::vector<double> PercepnetReferenceBands(const std::vector<double>& bins) {
  std::vector<double> bands(kPercepnetBands, 0.0);
  for (int b = 0; b < kPercepnetBands - 1; ++b) {
    const int e = kPercepnetBandEdges[b], w = kPercepnetBandEdges[b + 1] - e;
    for (int k = e; k < e + w; ++k) {
      const double f = static_cast<double>(k - e) / w;
      bands[b] += (1 - f) * bins[k];
      bands[b + 1] += f * bins[k];
    }
  }
  bands[0] *= 2;
  bands[kPercepnetBands - 1] *= 2;
  return bands;
}

// The inverse of the pooling: bins of band b interpolate linearly from band b's value to band b +
// 1's, and bin 160 takes the last band's value.
std::vector<double> PercepnetReferenceBins(const std::vector<double>& bands) {
  std::vector<double> bins(kPercepnetBins);
  for (int b = 0; b < kPercepnetBands - 1; ++b) {
    const int e = kPercepnetBandEdges[b], w = kPercepnetBandEdges[b + 1] - e;
    for (int k = e; k < e + w; ++k)
      bins[k] = bands[b] + (bands[b + 1] - bands[b]) * (k - e) / w;
  }
  bins[160] = bands[kPercepnetBands - 1];
  return bins;
}

// The outputs of one transcribed hop, for comparison with the filter's exposed state after the
// same hop.
struct PercepnetReferenceHop {
  std::vector<double> features;  // 0 … 68
  std::vector<double> bin_gains;
  double smoothed_ratio;
  int boost_limited_bins = 0;  // boost bins whose gain 1/norm cut
};

// `a` is the 736-sample analysis buffer. x is the spectrum of a[256 … 576), y that of the newest
// 320 samples a[416 … 736), and p that of a pitch comb summing the samples one period before, at
// and after each sample of x's window, with indices clamped to a[96 … 735].
PercepnetReferenceHop PercepnetReference(const std::vector<double>& a, int period,
                                         const std::vector<double>& g,
                                         const std::vector<double>& s, double previous_ratio) {
  const auto slice = [&](int from) { return std::vector<double>(a.begin() + from, a.begin() + from + 320); };
  const std::vector<PercepnetComplex> x = PercepnetReferenceSpectrum(slice(256));
  std::vector<double> comb(320);
  const auto at = [&](int j) { return a[96 + std::clamp(j + 160, 0, 639)]; };
  for (int i = 0; i < 320; ++i)
    comb[i] = at(i + period) + at(i) + at(i - period);
  const std::vector<PercepnetComplex> p = PercepnetReferenceSpectrum(comb);
  const std::vector<PercepnetComplex> y = PercepnetReferenceSpectrum(slice(416));
  std::vector<double> ex(kPercepnetBins), ep(kPercepnetBins), cross(kPercepnetBins), el(kPercepnetBins);
  for (int k = 0; k < kPercepnetBins; ++k) {
    ex[k] = std::norm(x[k]);
    ep[k] = std::norm(p[k]);
    // The real part of x·conj(p), the per-bin correlation of the input with its comb.
    cross[k] = x[k].real() * p[k].real() + x[k].imag() * p[k].imag();
    el[k] = std::abs(y[k]);
  }
  const std::vector<double> band_ex = PercepnetReferenceBands(ex), band_ep = PercepnetReferenceBands(ep),
                            band_cross = PercepnetReferenceBands(cross), band_el = PercepnetReferenceBands(el);
  PercepnetReferenceHop hop;
  hop.features = band_el;
  for (int b = 0; b < kPercepnetBands; ++b)
    hop.features.push_back(10 * std::clamp(band_cross[b] / sqrt(band_ex[b] * band_ep[b] + 1e-15), 0.0, 1.0));
  hop.features.push_back(10.0 * period / 196);

  double m = 0;
  for (double v : g)
    m += v / kPercepnetBands;
  // m is the mean band gain; q = m / max(1 − m, 0.0001), averaged with the previous hop's ratio.
  hop.smoothed_ratio = (m / std::max(1 - m, 0.0001) + previous_ratio) * 0.5;
  const double snr = std::clamp(20 * log10(hop.smoothed_ratio), -30.0, 30.0);
  // The first boosted bin truncates toward zero: period 100 gives 100 × 161 × 0.000125 − 1 =
  // 1.0125, so bin 1; period 20 gives −0.5975, so bin 0.
  const int first = static_cast<int>(period * 161 * 0.000125 - 1.0);
  std::vector<double> keep_bands(kPercepnetBands);
  for (int b = 0; b < kPercepnetBands; ++b)
    keep_bands[b] = 1 - s[b];
  const std::vector<double> keep = PercepnetReferenceBins(keep_bands), strength = PercepnetReferenceBins(s);
  const double kWeights[10] = {3, 3, 3, 3, 2.5, 2.0, 1.8, 1.6, 1.4, 1.2};
  std::vector<double> norm(kPercepnetBins, 1.0);
  // Only bins first … 9 get a norm, the ratio of the boosted spectrum's magnitude to the input's,
  // with |x|² floored at 0.01; the boost weights apply only when the speech-to-noise estimate is
  // positive.
  for (int k = first; k < 10; ++k) {
    const PercepnetComplex z = keep[k] * x[k] + strength[k] * (snr <= 0 ? 1.0 : kWeights[k]) * p[k];
    norm[k] = sqrt(std::norm(z) / std::max(std::norm(x[k]), 0.01));
  }
  std::vector<double> shaped(kPercepnetBands);
  double kept = 0, shaped_kept = 0;
  for (int b = 0; b < kPercepnetBands; ++b) {
    // g·sin(πg/2) lowers small gains more than large ones; the energy-weighted ratio r and the
    // factor c then rescale the result. With g = 1 for every band, shaped = 1, r ≈ 1 and c =
    // √(1.02 / 1.02) = 1.
    shaped[b] = g[b] * sin(M_PI / 2 * g[b]);
    kept += band_ex[b] * g[b];
    shaped_kept += band_ex[b] * shaped[b];
  }
  const double r = kept / (shaped_kept + 1e-6);
  const double c = sqrt(1.02 * r / (1 + 0.02 * r * r));
  for (double& v : shaped)
    v *= c;
  hop.bin_gains = PercepnetReferenceBins(shaped);
  // From the first boosted bin on, each gain is cut to 1/norm when above it and raised to 0 when
  // negative; from bin 10 up norm stays 1, so gains there lie in [0, 1]. Bins below first keep
  // their gain.
  for (int k = first; k < kPercepnetBins; ++k) {
    const double limit = 1 / std::max(norm[k], 0.0001);
    hop.boost_limited_bins += k < 10 && limit < hop.bin_gains[k];
    hop.bin_gains[k] = limit < hop.bin_gains[k] ? limit : std::max(hop.bin_gains[k], 0.0);
  }
  return hop;
}

TEST_F(AinsFilterPercepnetTest, OneHopMatchesTheDoublePrecisionTranscription) {
  // Band gains and strengths that differ per band, so that every weight of
  // the interpolations shows; a voiced input (period 100 plus noise), so
  // that the comb and the boost matter. High gains give a positive
  // speech-to-noise estimate (the boost weights apply and the boost limit
  // is reached), low gains a negative one (weight 1).
  // Per model of kPercepnetBandsModels ("bands0.zorvel", "bands1.zorvel").
  const bool kBoostLimited[] = {true, false};
  static_assert(std::size(kBoostLimited) == std::size(tamrel::test::kPercepnetBandsModels));
  SignalRandom random(7);
  const std::vector<float> noise = tamrel::test::WhiteNoise(random, 960, 300.0);
  std::vector<int16_t> low(960), high(960);
  // A period-100 signal, twelve harmonics of amplitude 3000/h plus noise, makes the hop voiced;
  // the upper band is a deterministic ramp in [−10000, 10000].
  for (int i = 0; i < 960; ++i) {
    double v = noise[i];
    for (int h = 1; h <= 12; ++h)
      v += 3000.0 / h * sin(2 * M_PI * h * i / 100.0 + h);
    low[i] = static_cast<int16_t>(lround(v));
    high[i] = static_cast<int16_t>((i * 7919) % 20001 - 10000);
  }
  for (size_t i = 0; i < std::size(kBoostLimited); ++i) {
    const std::string name = "bands" + std::to_string(i) + ".zorvel";
    SCOPED_TRACE(name);
    const tamrel::test::PercepnetBandsModel& bands = tamrel::test::kPercepnetBandsModels[i];
    const std::vector<float> g = PercepnetBandValues(bands.gain, bands.gain_step);
    const std::vector<float> s = PercepnetBandValues(bands.strength, bands.strength_step);
    PercepnetFilterPtr filter = NewPercepnetFilter();
    const std::string model = MadeModel(name);
    ASSERT_EQ(0, filter->SetModelFilePath(model.c_str(), ""));
    std::vector<int16_t> high_out(960);
    // Three frames, so six hops.
    RunPercepnetFrames(filter.get(), low, &high, &high_out);

    std::vector<double> a(low.end() - 736, low.end());
    // The filter's analysis buffer holds exactly the newest 736 low-band input samples.
    for (int i = 0; i < 736; ++i)
      ASSERT_EQ(a[i], filter->analysis_buffer()[i]) << i;
    const int period = filter->last_period();
    EXPECT_NEAR(100, period, 1);
    // The ratio comes from six hops of the same q; this hop is the sixth.
    const std::vector<double> gd(g.begin(), g.end()), sd(s.begin(), s.end());
    double ratio = 0;
    PercepnetReferenceHop hop;
    // The model gives the same band gains every hop, so six transcribed hops from ratio 0
    // reproduce the filter's ratio.
    for (int h = 0; h < 6; ++h) {
      hop = PercepnetReference(a, period, gd, sd, ratio);
      ratio = hop.smoothed_ratio;
    }
    EXPECT_NEAR(hop.smoothed_ratio, filter->smoothed_ratio(), 1e-5 * hop.smoothed_ratio);

    const float* features = filter->last_features();
    // Each feature group, the 34 band amplitudes, the 34 correlations and the period feature, is
    // checked with a tolerance relative to its own largest value.
    for (auto [from, to] : {std::pair{0, 34}, std::pair{34, 68}, std::pair{68, 69}}) {
      double scale = 0;
      for (int i = from; i < to; ++i)
        scale = std::max(scale, fabs(hop.features[i]));
      for (int i = from; i < to; ++i)
        EXPECT_NEAR(hop.features[i], features[i], 1e-5 * scale) << "feature " << i;
    }
    // The transcription has no feature 69; it is only bounded here.
    EXPECT_GT(features[69], 9.0f);  // 10·ρ of a voiced hop
    EXPECT_LE(features[69], 10.0f + 1e-4f);

    for (int k = 0; k < kPercepnetBins; ++k)
      EXPECT_NEAR(hop.bin_gains[k], filter->bin_gains()[k], 1e-5) << "bin " << k;
    EXPECT_EQ(kBoostLimited[i], hop.boost_limited_bins > 3) << hop.boost_limited_bins;

    // The upper band of this hop: its input 320 samples back times the mean
    // gain of bins 120 … 159 (not 160), truncated.
    const float* gains = filter->bin_gains();
    // Comparing both means shows which bins feed the upper gain; the check below requires them to
    // differ by more than 3e-4 so that the choice is visible.
    const float upper_gain = std::accumulate(gains + 120, gains + 160, 0.0f) / 40.0f;
    const float with_top = std::accumulate(gains + 120, gains + 161, 0.0f) / 41.0f;
    ASSERT_GT(fabs(with_top - upper_gain) * 10000.0f, 3.0f);  // the band's peak tells them apart
    // These are the last 160 samples, the second hop of the last frame; the int cast truncates
    // toward zero, hence the tolerance of 1.
    for (int t = 800; t < 960; ++t)
      ASSERT_NEAR(static_cast<int>(high[t - 320] * upper_gain), high_out[t], 1) << t;
  }
}

TEST_F(AinsFilterPercepnetTest, ASilentHopGivesZeroFeatures) {
  PercepnetFilterPtr filter = NewPercepnetFilter();
  ASSERT_EQ(0, filter->SetModelFilePath(MadeModel("unit.zorvel").c_str(), ""));
  RunPercepnetFrames(filter.get(), std::vector<int16_t>(320, 0));
  const float* features = filter->last_features();
  for (int i = 0; i < kPercepnetFeatures; ++i) {
    // Feature 68 depends on whatever period the search returns on silence, so it is only required
    // to be finite.
    if (i != 68) {
      EXPECT_EQ(0.0f, features[i]) << i;
    }
  }
  EXPECT_TRUE(std::isfinite(features[68]));
  // Silent input must not produce 0/0 in any bin gain.
  for (int k = 0; k < kPercepnetBins; ++k)
    ASSERT_TRUE(std::isfinite(filter->bin_gains()[k])) << k;
}

TEST(PercepnetGainsTest, LimitsCutBoostedAndOverUnitGains) {
  struct Case {
    int bin;
    float norm;
    float gain;
    float expected;
  };
  // first = 2: bins 0 and 1 are never limited.
  const Case kCases[] = {
      {0, 4.0f, 2.0f, 2.0f},     {1, 4.0f, -0.5f, -0.5f},   {2, 4.0f, 0.9f, 0.25f},
      {3, 0.5f, 1.5f, 1.5f},     {4, 0.5f, 2.5f, 2.0f},     {5, 0.0f, 0.7f, 0.7f},
      {9, 2.0f, -0.1f, 0.0f},    {10, 1.0f, 1.3f, 1.0f},    {50, 1.0f, -0.2f, 0.0f},
      {100, 1.0f, 0.4f, 0.4f},   {160, 1.0f, 1.0f, 1.0f},   {159, 1.0f, NAN, 0.0f},
  };
  // Bins not listed get norm 1 and gain 0.5, which no limit changes.
  std::vector<float> norm(kPercepnetBins, 1.0f), gains(kPercepnetBins, 0.5f);
  for (const Case& c : kCases) {
    norm[c.bin] = c.norm;
    gains[c.bin] = c.gain;
  }
  PercepnetLimitGains(gains.data(), norm.data(), 2);
  for (const Case& c : kCases)
    EXPECT_FLOAT_EQ(c.expected, gains[c.bin]) << c.bin;

  struct FirstCase {
    int period;
    int first;
  };
  // The truncation of period × 161 × 0.000125 − 1 puts periods below 100 at bin 0, 100 … 149 at
  // bin 1 and 150 at bin 2.
  const FirstCase kFirst[] = {{20, 0}, {60, 0}, {99, 0}, {100, 1}, {149, 1}, {150, 2}, {256, 4}};
  for (const FirstCase& c : kFirst)
    EXPECT_EQ(c.first, PercepnetBoostFirstBin(c.period)) << c.period;
}

TEST(PercepnetGainsTest, BandInterpolationFollowsTheBandEdges) {
  // All-one bins: a middle band collects (w_b + 1)/2 from itself and
  // (w_{b−1} − 1)/2 from the band below; the two end bands count twice.
  std::vector<float> ones(kPercepnetBins, 1.0f), bands(kPercepnetBands);
  PercepnetBinsToBands(ones.data(), bands.data());
  EXPECT_FLOAT_EQ(2.0f, bands[0]);
  for (int b = 1; b < kPercepnetBands - 1; ++b) {
    const int below = kPercepnetBandEdges[b] - kPercepnetBandEdges[b - 1];
    const int width = kPercepnetBandEdges[b + 1] - kPercepnetBandEdges[b];
    EXPECT_FLOAT_EQ((below + width) / 2.0f, bands[b]) << b;
  }
  // The last band gets only upper shares of band 32's bins, Σ f = (w − 1)/2 with w = 160 − 143,
  // doubled.
  EXPECT_FLOAT_EQ(2.0f * (160 - 143 - 1) / 2.0f, bands[33]);

  // Band values b: bin k of band b is b + (k − e_b)/w_b; bin 160 takes 33.
  std::vector<float> ramp(kPercepnetBands), bins(kPercepnetBins);
  for (int b = 0; b < kPercepnetBands; ++b)
    ramp[b] = static_cast<float>(b);
  PercepnetBandsToBins(ramp.data(), bins.data());
  // Bin 8 starts band 8; bin 9 lies halfway through a two-bin band; bin 159 is 16/17 of the way
  // through band 32.
  EXPECT_FLOAT_EQ(8.0f, bins[8]);
  EXPECT_FLOAT_EQ(8.5f, bins[9]);
  EXPECT_FLOAT_EQ(32.0f + 16.0f / 17.0f, bins[159]);
  EXPECT_FLOAT_EQ(33.0f, bins[160]);
}

TEST_F(AinsFilterPercepnetTest, ModelPathsLoadOnceAndANewPathStartsANewEngine) {
  ScopedRuvoLogCapture log;
  const std::string unit = MadeModel("unit.zorvel");
  const std::string missing = Path("missing.zorvel").value();
  // Each call returns the captured lines as "code text" and clears the capture, so each check sees
  // only the lines since the last one.
  const auto load_lines = [&] {
    std::vector<std::string> texts;
    for (const auto& line : log.lines())
      texts.push_back(std::to_string(line.code) + " " + line.text);
    log.Clear();
    return texts;
  };

  // The empty path equals the stored one of a new filter: nothing is loaded.
  PercepnetFilterPtr filter = NewPercepnetFilter();
  // An empty or null path matches a new filter's stored path: −21 with no log line, whatever the
  // second argument.
  EXPECT_EQ(-21, filter->SetModelFilePath("", "ignored"));
  EXPECT_EQ(-21, filter->SetModelFilePath(nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{}, load_lines());

  EXPECT_EQ(0, filter->SetModelFilePath(unit.c_str(), ""));
  // The same path again returns 0 without reloading; the differing second argument does not force
  // a load.
  EXPECT_EQ(0, filter->SetModelFilePath(unit.c_str(), "other"));
  EXPECT_EQ(std::vector<std::string>{"-1 ains percepnet load model successful"}, load_lines());

  EXPECT_EQ(-21, filter->SetModelFilePath(missing.c_str(), ""));
  // A failed path is stored too, so repeating it neither reloads nor logs again.
  EXPECT_EQ(-21, filter->SetModelFilePath(missing.c_str(), ""));
  EXPECT_EQ(std::vector<std::string>{"11 ains percepnet load model failed"}, load_lines());
  // Frames now fail on every hop, with unit gains.
  RunPercepnetFrames(filter.get(), PercepnetTestSpeech(320));
  // One 320-sample frame is two hops, each logging one error.
  EXPECT_EQ(2u, load_lines().size());

  // A path other than the stored one loads again.
  EXPECT_EQ(0, filter->SetModelFilePath(unit.c_str(), ""));
  EXPECT_EQ(std::vector<std::string>{"-1 ains percepnet load model successful"}, load_lines());
}

TEST_F(AinsFilterPercepnetTest, ANewPathStartsTheNetworkFromZeroState) {
  // A GRU whose state climbs every hop: the gains, and so the ratio, of a
  // hop tell how many hops the engine has run.
  const std::string first = MadeModel("gru1.zorvel");
  const std::string second = MadeModel("gru2.zorvel");
  const std::vector<int16_t> speech = PercepnetTestSpeech(3200);
  const std::vector<int16_t> head(speech.begin(), speech.begin() + 320);

  PercepnetFilterPtr fresh = NewPercepnetFilter();
  ASSERT_EQ(0, fresh->SetModelFilePath(first.c_str(), ""));
  RunPercepnetFrames(fresh.get(), head);
  const float fresh_ratio = fresh->smoothed_ratio();

  PercepnetFilterPtr filter = NewPercepnetFilter();
  ASSERT_EQ(0, filter->SetModelFilePath(first.c_str(), ""));
  RunPercepnetFrames(filter.get(), speech);
  filter->Reset();
  RunPercepnetFrames(filter.get(), head);
  // Reset alone does not restart the network state, so a hop after Reset differs from the fresh
  // filter's first hop.
  EXPECT_NE(fresh_ratio, filter->smoothed_ratio());  // the same engine runs on

  ASSERT_EQ(0, filter->SetModelFilePath(second.c_str(), ""));
  filter->Reset();
  RunPercepnetFrames(filter.get(), head);
  // A new path followed by Reset reproduces the fresh filter's first hop exactly.
  EXPECT_EQ(fresh_ratio, filter->smoothed_ratio());
}

TEST_F(AinsFilterPercepnetTest, AFilterMadeWithoutItsPartsLeavesFramesAndSaysSoOnce) {
  const std::vector<int16_t> speech = PercepnetTestSpeech(640);
  int incomplete = 0;
  for (uint64_t k = 1; k <= 40; ++k) {
    SCOPED_TRACE(k);
    ScopedRuvoLogCapture log;
    // For each k one allocation is set to fail while Create runs; the call with 0 afterwards
    // disarms it, and its zero result is recorded in failed_inside.
    RuvoMemory_FailAllocation(k);
    PercepnetFilterPtr filter = NewPercepnetFilter();
    const bool failed_inside = RuvoMemory_FailAllocation(0) == 0;
    // Create still returns a filter when a part of it could not be allocated.
    ASSERT_TRUE(filter);
    std::vector<int16_t> frame = speech;
    filter->Process32khz(frame.data(), 640);
    filter->lowband_process(frame.data(), 640, 320);
    const std::vector<std::string> said = log.TextsContaining("incomplete");
    if (said.empty())
      continue;
    ++incomplete;
    EXPECT_TRUE(failed_inside);
    // An incomplete filter leaves frames unchanged through both entry points and says so once
    // across both calls.
    EXPECT_EQ(speech, frame);
    EXPECT_EQ(std::vector<std::string>{"ains percepnet filter incomplete, frames left unprocessed"},
              said);
  }
  // At least five of the forty allocation points must produce an incomplete filter.
  EXPECT_GE(incomplete, 5);
}

}  // namespace
