// Far and near signals through the delay aligner for its tests: a
// speech-like far end (mono, or stereo with a quieter right channel), its
// echo through a pure delay with noise 20 dB below it, and a run that pushes
// one far block and processes one near frame per 20 ms.
#ifndef SRC_DELAY_DELAY_ALIGNER_TEST_SCENARIO_H_
#define SRC_DELAY_DELAY_ALIGNER_TEST_SCENARIO_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "src/common/ruvo_resampler.h"
#include "src/delay/delay_aligner.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {

using ScopedAligner = RuvoScoped<RuvoDelayAligner, RuvoDelayAligner_Free>;

inline constexpr int kAlignRate = 48000;
inline constexpr int kAlignFrame = 960;

enum class AlignEstimator { kGccPhat = 0, kFingerprint = 1 };

// A far end (interleaved, `channels`) at `rate`, and the near end: the far
// end's mono mix through a pure delay with white noise 20 dB below it.
struct AlignScenario {
  int rate;
  int channels;
  std::vector<int16_t> far;
  std::vector<int16_t> near;
};

// Speech and noise at one rate, shared by the scenarios made from them.
struct AlignSource {
  int rate;
  std::vector<float> speech;
  std::vector<float> noise;
};

inline AlignSource MakeAlignSource(int rate, double seconds, uint64_t seed) {
  SignalRandom random(seed);
  const size_t n = static_cast<size_t>(rate * seconds);
  return {rate, SpeechLike(random, rate, n, -20.0),
          WhiteNoise(random, n, 300.0)};
}

inline AlignScenario MakeAlignScenario(const AlignSource& source, int channels, double delay_ms) {
  const std::vector<float>& speech = source.speech;
  const size_t n = speech.size();
  std::vector<float> quieter(speech);
  for (float& x : quieter)
    x *= 0.8f;
  const std::vector<float> far =
      channels == 2 ? InterleaveStereo(speech, quieter) : speech;
  const size_t lag = static_cast<size_t>(std::lround(delay_ms * source.rate / 1000.0));
  std::vector<float> delayed(n, 0.0f);
  for (size_t i = lag; i < n; ++i)
    delayed[i] = channels == 2 ? 0.9f * speech[i - lag] : speech[i - lag];
  return {source.rate, channels, ToS16(far),
          ToS16(MixAtSnr(delayed, source.noise, 20.0))};
}

inline AlignScenario MakeAlignScenario(int rate, int channels, double delay_ms, double seconds,
                                uint64_t seed) {
  return MakeAlignScenario(MakeAlignSource(rate, seconds, seed), channels, delay_ms);
}

// Pushes one far block and processes one near frame per 20 ms; collects the
// returned far frames and the near frames converted to 48 kHz as the
// aligner's near converter does.
struct AlignRun {
  std::vector<int16_t> reference;
  std::vector<int16_t> near;
  std::vector<int> compensation;  // per frame
};

inline AlignRun RunAligner(RuvoDelayAligner* h, const AlignScenario& s) {
  AlignRun run;
  RuvoScoped<RuvoResampler, RuvoResampler_Free> near_converter(RuvoResampler_Create());
  const int block = s.rate / 50;
  const size_t frames = s.near.size() / static_cast<size_t>(block);
  std::vector<int16_t> out(kAlignFrame + 2);
  std::vector<int16_t> near(kAlignFrame + 2);
  for (size_t f = 0; f < frames; ++f) {
    RuvoDelayAligner_PushFarend(h, s.far.data() + f * block * s.channels, s.rate, s.channels,
                                block);
    std::fill(out.begin(), out.end(), 0);
    int out_rate = 0;
    int out_channels = 0;
    int out_samples = 0;
    RuvoDelayAligner_Process(h, s.near.data() + f * block, s.rate, 1, block, out.data(),
                             &out_rate, &out_channels, &out_samples);
    EXPECT_EQ(out_rate, kAlignRate);
    EXPECT_EQ(out_channels, 1);
    run.reference.insert(run.reference.end(), out.begin(), out.begin() + out_samples);
    const int converted = RuvoResampler_Process(near_converter.get(), s.near.data() + f * block,
                                                s.rate, 1, block, kAlignRate, 1, near.data());
    EXPECT_EQ(converted, out_samples);
    run.near.insert(run.near.end(), near.begin(), near.begin() + converted);
    run.compensation.push_back(RuvoDelayAligner_GetCompensation(h));
  }
  return run;
}

}  // namespace tamrel::test

#endif  // SRC_DELAY_DELAY_ALIGNER_TEST_SCENARIO_H_
