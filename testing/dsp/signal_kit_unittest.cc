/*
 * Checks the signal kit against known numbers. Generators with fixed seeds must repeat, and noise
 * and speech-like signals must hit their requested levels. The measures (RMS, tone amplitude, SNR,
 * ERLE, delay) must read back what each test built by hand. The echo path, sweeps, multitone,
 * stereo builders and 16-bit conversion are checked the same way.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "testing/dsp/echo_path.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using namespace tamrel::test;

// Frequency from the zero crossings of x[begin, begin + length).
double SignalKitZeroCrossingFrequency(const std::vector<float>& x, int rate, size_t begin,
                                      size_t length) {
  // Counts sign changes, and a sine crosses twice per cycle: a 1 kHz tone over 800 samples at 16
  // kHz gives about 100 crossings, and 100 / 2 * 16000 / 800 = 1000 Hz.
  int crossings = 0;
  for (size_t n = begin + 1; n < begin + length; ++n) {
    if ((x[n - 1] < 0) != (x[n] < 0))
      ++crossings;
  }
  return crossings / 2.0 * rate / static_cast<double>(length);
}

TEST(SignalKitTest, SameSeedGivesSameSamples) {
  // Seeds 42 and 43 must differ, or the equality checks would also pass for a generator that
  // ignores its seed.
  SignalRandom a(42), b(42), c(43);
  const std::vector<float> first = WhiteNoise(a, 4800, 1000);
  EXPECT_EQ(first, WhiteNoise(b, 4800, 1000));
  EXPECT_NE(first, WhiteNoise(c, 4800, 1000));
  SignalRandom d(5), e(5);
  EXPECT_EQ(SpeechLike(d, 16000, 16000, -26), SpeechLike(e, 16000, 16000, -26));
  SignalRandom f(9), g(9);
  EXPECT_EQ(PinkNoise(f, 4800, 300), PinkNoise(g, 4800, 300));
}

TEST(SignalKitTest, NoiseHasTheAskedRms) {
  SignalRandom random(1);
  EXPECT_NEAR(RmsDbfs(WhiteNoise(random, 16000, DbfsToAmplitude(-30))), -30.0, 1e-4);
  EXPECT_NEAR(RmsDbfs(PinkNoise(random, 16000, DbfsToAmplitude(-40))), -40.0, 1e-4);
}

TEST(SignalKitTest, FullScaleSineReadsMinus3Dbfs) {
  // A sine of amplitude 32768 has an RMS of 32768 / sqrt(2), and 20 * log10(1 / sqrt(2)) = -3.0103
  // dB; its peak reads 0 dB.
  EXPECT_NEAR(RmsDbfs(Sine(48000, 1000, 32768, 48000)), -3.0103, 1e-3);
  EXPECT_NEAR(PeakDbfs(Sine(48000, 1000, 32768, 48000)), 0.0, 1e-3);
}

TEST(SignalKitTest, GoertzelReadsToneAmplitude) {
  struct Case {
    int rate;
    double frequency;
    double amplitude;
  };
  const Case kCases[] = {
      {16000, 1000, 10000}, {48000, 1000, 100}, {44100, 1234.5, 3000}, {8000, 3700, 20000}};
  for (const Case& c : kCases) {
    const std::vector<float> x = Sine(c.rate, c.frequency, c.amplitude, c.rate, 0.3);
    EXPECT_NEAR(20 * std::log10(ToneAmplitude(x, c.rate, c.frequency) / c.amplitude), 0.0, 0.01)
        << c.rate << " Hz, tone " << c.frequency;
  }
}

TEST(SignalKitTest, ToneFitReadsSnr) {
  SignalRandom random(3);
  const double amplitude = 10000;
  const std::vector<float> tone = Sine(16000, 1000, amplitude, 32000);
  // The tone's RMS is 10000 / sqrt(2); noise at one hundredth of that RMS gives 20 * log10(100) =
  // 40 dB.
  const std::vector<float> noise = WhiteNoise(random, 32000, amplitude / std::sqrt(2.0) / 100.0);
  std::vector<float> x(tone.size());
  for (size_t n = 0; n < x.size(); ++n)
    x[n] = tone[n] + noise[n];
  EXPECT_NEAR(ToneFitSnrDb(x, 16000, 1000), 40.0, 0.5);
}

TEST(SignalKitTest, ScaledCopyReads20DbErle) {
  SignalRandom random(4);
  const std::vector<float> x = WhiteNoise(random, 16000, 3000);
  std::vector<float> y(x.size());
  for (size_t n = 0; n < x.size(); ++n)
    y[n] = 0.1f * x[n];
  // Scaling by 0.1 is 20 * log10(10) = 20 dB, both over the whole signal and over a window.
  EXPECT_NEAR(ErleDb(x, y, 0, x.size()), 20.0, 1e-4);
  EXPECT_NEAR(ErleDb(x, y, 1000, 2000), 20.0, 1e-4);
}

TEST(SignalKitTest, CrossCorrelationFindsShift) {
  SignalRandom random(5);
  const std::vector<float> x = WhiteNoise(random, 16000, 3000);
  for (int shift : {1234, -321, 0}) {
    std::vector<float> delayed(x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n) {
      // delayed[n] = x[n - shift], with zero where that index falls outside x, so a positive shift
      // delays and a negative one advances; the 2000-sample search covers all three.
      const long from = static_cast<long>(n) - shift;
      if (from >= 0 && from < static_cast<long>(x.size()))
        delayed[n] = x[from];
    }
    EXPECT_EQ(DelayByCrossCorrelation(x, delayed, 2000), shift);
  }
}

TEST(SignalKitTest, SnrAtBestLagFindsLagAndLevel) {
  SignalRandom random(6);
  const std::vector<float> x = WhiteNoise(random, 8000, 3000);
  const std::vector<float> noise = WhiteNoise(random, 8000, 3000);
  std::vector<float> test(x.size(), 0.0f);
  // The test signal is x delayed by 5 plus equal-level noise scaled by 0.01, which is 40 dB lower;
  // the lag search reaches 20.
  for (size_t n = 5; n < x.size(); ++n)
    test[n] = x[n - 5] + 0.01f * noise[n];
  int lag = 0;
  EXPECT_NEAR(SnrAtBestLagDb(x, test, 20, &lag), 40.0, 0.2);
  EXPECT_EQ(lag, 5);
}

TEST(SignalKitTest, MixHasTheAskedSnr) {
  SignalRandom random(7);
  const std::vector<float> speech = SpeechLike(random, 16000, 32000, -20);
  const std::vector<float> noise = PinkNoise(random, 32000, 1000);
  // Subtracting the speech leaves only the noise as mixed, so its level 15 dB under the speech
  // checks the scaling.
  const std::vector<float> mix = MixAtSnr(speech, noise, 15);
  std::vector<float> added(mix.size());
  for (size_t n = 0; n < mix.size(); ++n)
    added[n] = mix[n] - speech[n];
  EXPECT_NEAR(RmsDbfs(speech) - RmsDbfs(added), 15.0, 1e-3);
}

TEST(SignalKitTest, EchoPathHasItsReturnLoss) {
  SignalRandom random(8);
  const int rate = 16000;
  const std::vector<float> far = WhiteNoise(random, 5 * rate, 3000);
  for (double erl : {0.0, 6.0, 20.0}) {
    const EchoPath path(random, rate, 40, 60, erl);
    // 640 samples is 40 ms at 16 kHz.
    EXPECT_EQ(path.delay_samples(), 640);
    const std::vector<float> echo = path.Apply(far);
    // From here on, each echo sample is made from a full run of far-end samples through every tap.
    const size_t settled = path.delay_samples() + path.taps().size();
    EXPECT_NEAR(ErleDb(far, echo, settled, far.size()), erl, 0.5) << erl;
    // Nothing of the far end arrives before the delay.
    EXPECT_EQ(echo[path.delay_samples() - 1], 0.0f);
    // White noise correlates with the echo as the taps run: the peak lies at
    // the largest tap.
    const auto largest = std::max_element(path.taps().begin(), path.taps().end());
    EXPECT_EQ(DelayByCrossCorrelation(far, echo, 1000),
              path.delay_samples() + (largest - path.taps().begin()));
  }
}

TEST(SignalKitTest, EchoPathGivesTheSameEchoSampleBySample) {
  SignalRandom random(9);
  const int rate = 8000;
  const std::vector<float> far = WhiteNoise(random, rate / 2, 3000);
  const EchoPath path(random, rate, 10, 20, 6);
  const std::vector<float> whole = path.Apply(far);
  for (size_t n = 0; n < far.size(); ++n) {
    // Only what has been played by then: the far end up to n - delay.
    const size_t played = n >= static_cast<size_t>(path.delay_samples())
                              ? n - path.delay_samples() + 1
                              : 0;
    // For a delay d, at n = d only far[0] has been played, so played is 1; before that it is 0.
    ASSERT_EQ(path.EchoAt(std::span<const float>(far).first(played), n), whole[n]) << n;
  }
  // Far end missing at the end of the span is silence: the echo of a far
  // end cut short.
  const size_t cut = far.size() / 2;
  std::vector<float> shortened(far.begin(), far.begin() + static_cast<long>(cut));
  shortened.resize(far.size(), 0.0f);
  const std::vector<float> cut_echo = path.Apply(shortened);
  // From the cut on, EchoAt given only the first half must match the echo of a far end zeroed
  // after the cut.
  for (size_t n = cut; n < far.size(); n += 97)
    EXPECT_EQ(path.EchoAt(std::span<const float>(far).first(cut), n), cut_echo[n]) << n;
}

TEST(SignalKitTest, SweepsReachTheirFrequencies) {
  const int rate = 16000;
  const size_t samples = 4 * rate;
  // Windows of 800 samples, 50 ms, centred on the sweep's midpoint.
  const size_t window = rate / 20;
  const std::vector<float> linear = LinearSweep(rate, 100, 4100, 1000, samples);
  const std::vector<float> log = LogSweep(rate, 100, 6400, 1000, samples);
  // Halfway: the mean of the ends for the linear sweep, their geometric mean
  // for the logarithmic one.
  EXPECT_NEAR(SignalKitZeroCrossingFrequency(linear, rate, samples / 2 - window / 2, window),
              2100, 60);
  // Here that is (100 + 4100) / 2 = 2100 Hz and sqrt(100 * 6400) = 800 Hz.
  EXPECT_NEAR(SignalKitZeroCrossingFrequency(log, rate, samples / 2 - window / 2, window), 800,
              40);
  // The first 50 ms of the logarithmic sweep starts at 100 Hz and rises from there, hence 110 Hz
  // with a wide margin.
  EXPECT_NEAR(SignalKitZeroCrossingFrequency(log, rate, 0, window), 110, 30);
}

TEST(SignalKitTest, MultitoneHoldsItsTones) {
  const std::vector<float> x = Multitone(16000, 1000, 16000);
  for (double f : kMultitoneFrequencies)
    EXPECT_NEAR(ToneAmplitude(x, 16000, f), 1000, 1.0) << f;
  const std::vector<float> narrow = Multitone(8000, 1000, 8000);
  // 5000 Hz lies above the 4000 Hz Nyquist limit at 8 kHz, so the test expects that tone to be
  // absent while 3150 Hz stays.
  EXPECT_LT(ToneAmplitude(narrow, 8000, 5000), 1.0);
  EXPECT_NEAR(ToneAmplitude(narrow, 8000, 3150), 1000, 1.0);
}

TEST(SignalKitTest, SpeechLikeHasLevelSyllablesAndPauses) {
  SignalRandom random(10);
  const int rate = 16000;
  const std::vector<float> x = SpeechLike(random, rate, 4 * rate, -26);
  EXPECT_NEAR(RmsDbfs(x), -26.0, 1e-3);
  const std::span<const float> all(x);
  // From 1.5 s plus one sample to just before 2 s the signal must be exactly zero, a pause; 0.5 s
  // to 1 s must be above -30 dBFS.
  EXPECT_EQ(RmsDbfs(all.subspan(rate * 3 / 2 + 1, rate / 2 - 1)), -INFINITY);
  EXPECT_GT(RmsDbfs(all.subspan(rate / 2, rate / 2)), -30.0);
  // Voiced: the pitch lies in the glide's range, between 100 and 250 Hz.
  int best_lag = 0;
  double best = -1;
  const std::span<const float> syllable = all.subspan(rate / 8, rate / 20);
  // Lags run from 16000 / 300 = 53 to 16000 / 80 = 200, wider than the accepted 63 to 161, so a
  // pitch outside 100 to 250 Hz can show up and fail.
  for (int lag = rate / 300; lag <= rate / 80; ++lag) {
    double sum = 0;
    for (size_t n = 0; n < syllable.size(); ++n)
      sum += static_cast<double>(syllable[n]) * all[rate / 8 + n + lag];
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  EXPECT_GE(best_lag, rate / 250 - 1);
  EXPECT_LE(best_lag, rate / 100 + 1);
}

TEST(SignalKitTest, StereoBuilders) {
  SignalRandom random(11);
  const std::vector<float> left = WhiteNoise(random, 100, 10);
  const std::vector<float> right = WhiteNoise(random, 100, 10);
  // Channel index 1 of the interleaved pair must be exactly the right input.
  EXPECT_EQ(Channel(InterleaveStereo(left, right), 2, 1), right);
  EXPECT_EQ(Channel(StereoCopy(left), 2, 1), left);
  // The second channel of the inverted copy must be the negated input, sample by sample.
  const std::vector<float> inverted = Channel(StereoInverted(left), 2, 1);
  for (size_t n = 0; n < left.size(); ++n)
    EXPECT_EQ(inverted[n], -left[n]);
}

TEST(SignalKitTest, S16ConversionRoundsAndClamps) {
  const std::vector<float> x = {0.4f, 0.6f, -0.6f, 40000.0f, -40000.0f, 32767.4f};
  // 32767.4 rounds to 32767, and ±40000 clamp to the int16 limits.
  EXPECT_EQ(ToS16(x), (std::vector<int16_t>{0, 1, -1, 32767, -32768, 32767}));
}

}  // namespace
