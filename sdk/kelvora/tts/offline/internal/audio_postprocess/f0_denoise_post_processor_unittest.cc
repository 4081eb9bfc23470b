// The F0 denoise post-processor: the gating mask, the ranges and the blend
// by table, the failure rules with their lines, and a buzzing sibilant
// losing its periodicity while everything outside its range stays exact.
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_post_processor.h"

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_mask.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_frame_detector.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

constexpr int32_t kFs = 16000;
constexpr int32_t kPad = 0;
const std::vector<int32_t> kTargets = {21, 22};

// Compares bits, not values, so a NaN copied from the input counts as equal to itself and −0
// differs from +0.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The mask as runs of ones, [begin, end) in samples.
std::vector<F0DenoiseRange> Runs(const std::vector<uint8_t>& mask) {
  // Adjacent non-zero bytes extend the last run, so two touching spans show up as one run.
  std::vector<F0DenoiseRange> runs;
  for (uint64_t k = 0; k < mask.size(); ++k) {
    if (mask[k] == 0)
      continue;
    if (!runs.empty() && runs.back().end == k)
      ++runs.back().end;
    else
      runs.push_back({k, k + 1});
  }
  return runs;
}

TEST(F0DenoiseMaskTest, SpansOfTargetTokens) {
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    std::vector<int32_t> durations;
    uint64_t samples;
    int32_t hop;
    int32_t pad;
    bool ok;
    std::vector<F0DenoiseRange> runs;  // in samples, hop 10
  };
  // At hop 10, "target after a PAD" has PAD frames 2 … 5 and target frames 5 … 9, giving [20, 90).
  // "Only one PAD" reaches back over the second PAD (frames 2 … 5) but not the first, which again
  // gives [20, 90). "Large hop" fails because 5 · INT32_MAX is not 0.
  const Case kCases[] = {
      {"no target token", {1, kPad, 3}, {2, 3, 4}, 90, 10, kPad, true, {}},
      {"target after a PAD covers the PAD", {1, kPad, 21, 4}, {2, 3, 4, 1}, 100, 10, kPad, true,
       {{20, 90}}},
      {"target after another token", {1, 3, 22, 4}, {2, 3, 4, 1}, 100, 10, kPad, true,
       {{50, 90}}},
      {"first token a target", {21, 1}, {2, 3}, 50, 10, kPad, true, {{0, 20}}},
      {"only one PAD reached back over", {kPad, kPad, 21}, {2, 3, 4}, 90, 10, kPad, true,
       {{20, 90}}},
      {"two targets in a row", {1, 21, 22}, {2, 3, 4}, 90, 10, kPad, true, {{20, 90}}},
      {"empty group", {}, {}, 0, 10, kPad, true, {}},
      {"one sample short", {1, 21}, {2, 3}, 49, 10, kPad, false, {}},
      {"one sample long", {1, 21}, {2, 3}, 51, 10, kPad, false, {}},
      {"zero duration", {1, 21}, {0, 3}, 30, 10, kPad, false, {}},
      {"negative duration", {1, 21}, {-2, 5}, 30, 10, kPad, false, {}},
      {"negative pad id", {1, 21}, {2, 3}, 50, 10, -1, false, {}},
      {"zero hop", {1, 21}, {2, 3}, 0, 0, kPad, false, {}},
      {"lengths differ", {1, 21}, {2}, 20, 10, kPad, false, {}},
      {"large hop, other total", {1, 21}, {2, 3}, 0, INT32_MAX, kPad, false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Starting from {9, 9} shows that both success and failure replace the old contents; on
    // failure Runs of the cleared mask is empty.
    std::vector<uint8_t> mask = {9, 9};
    ASSERT_EQ(BuildF0DenoiseMask(c.ids, c.durations, kTargets, c.samples, c.hop, c.pad, &mask),
              c.ok);
    if (c.ok)
      EXPECT_EQ(mask.size(), c.samples);
    EXPECT_EQ(Runs(mask), c.runs);
  }
  EXPECT_FALSE(BuildF0DenoiseMask({1}, {1}, kTargets, 10, 10, kPad, nullptr));
  // Durations whose 64-bit sum times the hop overflows.
  std::vector<uint8_t> mask;
  // The sum 8 · INT32_MAX ≈ 1.7e10 fits in 64 bits, but times INT32_MAX it is about 3.7e19, above
  // 2^64 ≈ 1.8e19, so only the multiplication overflows.
  const std::vector<int32_t> huge(8, INT32_MAX);
  EXPECT_FALSE(BuildF0DenoiseMask(std::vector<int32_t>(8, 1), huge, kTargets, 0, INT32_MAX, kPad,
                                  &mask));
}

TEST(F0DenoiseRangesTest, RunsWidenedBy10MsAndMerged) {
  struct Case {
    const char* what;
    size_t n;
    std::vector<F0DenoiseRange> runs;
    uint8_t value;
    std::vector<F0DenoiseRange> ranges;
  };
  // At 16 kHz the margin is 160 samples. Ends at 1080 + 160 = 1240 and a begin at 1320 − 160 =
  // 1160 merge. A begin of 1401 − 160 = 1241 stays separate, while 1240 merges. With n = 160 the
  // margin equals the length, so the whole mask is one range.
  const Case kCases[] = {
      {"no run", 4000, {}, 1, {}},
      {"one run", 4000, {{1000, 1100}}, 1, {{840, 1260}}},
      {"15 ms apart form one range", 4000, {{1000, 1080}, {1320, 1400}}, 1, {{840, 1560}}},
      {"farther apart stay two", 4000, {{1000, 1080}, {1401, 1500}}, 1,
       {{840, 1240}, {1241, 1660}}},
      {"touching widened runs merge", 4000, {{1000, 1080}, {1400, 1500}}, 1, {{840, 1660}}},
      {"run from sample 50 starts at 0", 4000, {{50, 120}}, 1, {{0, 280}}},
      {"run near the end stops at n", 4000, {{3900, 3950}}, 1, {{3740, 4000}}},
      {"mask bytes 2 count", 4000, {{1000, 1100}}, 2, {{840, 1260}}},
      {"mask bytes 255 count", 4000, {{1000, 1100}}, 255, {{840, 1260}}},
      {"margin reaching the length", 160, {{100, 110}}, 1, {{0, 160}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> mask(c.n, 0);
    for (const F0DenoiseRange& run : c.runs)
      std::fill(mask.begin() + run.begin, mask.begin() + run.end, c.value);
    EXPECT_EQ(SelectF0DenoiseRanges(mask, kFs), c.ranges);
  }
}

TEST(F0DenoiseBlendTest, WeightsPerRunLength) {
  struct Case {
    const char* what;
    int32_t fs;
    std::vector<uint8_t> flags;
    size_t n;
    size_t s;
    size_t length;
    size_t fade;
  };
  // Frames are 80 samples at 16 kHz with 5 ms, so frame 2 starts at 160 and its fade is 40.
  // Twenty-one flagged frames span 1680 samples, and the fade stops at the five-frame cap of 400.
  // At 400 Hz a frame is 2 samples, giving a fade of 1; at 200 Hz a frame is 1 sample, giving no
  // fade.
  const Case kCases[] = {
      {"one frame at 16 kHz", 16000, {0, 0, 1, 0, 0}, 400, 160, 80, 40},
      {"twenty frames: fade capped at five frames", 16000, std::vector<uint8_t>(21, 1), 1680, 0,
       1680, 400},
      {"fade of one sample", 400, {0, 1, 0}, 6, 2, 2, 1},
      {"no fade", 200, {0, 1, 0}, 3, 1, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> input(c.n, -1.0f);
    const std::vector<double> resynthesis(c.n, 1.0);
    const std::vector<uint8_t> mask(c.n, 1);
    std::vector<float> out;
    BlendResynthesis(input, resynthesis, c.flags, mask, 5.0, c.fs, &out);
    ASSERT_EQ(out.size(), c.n);
    for (size_t j = 0; j < c.n; ++j) {
      double w = 0.0;
      if (j >= c.s && j < c.s + c.length) {
        const size_t k = j - c.s;
        w = 1.0;
        if (c.fade >= 2 && k < c.fade)
          w = static_cast<double>(k) / static_cast<double>(c.fade - 1);
        else if (c.fade >= 2 && k >= c.length - c.fade)
          w = static_cast<double>(c.length - 1 - k) / static_cast<double>(c.fade - 1);
        else if (c.fade == 1 && k == 0)
          w = 0.0;
      }
      // With input −1 and resynthesis 1, the blend w·1 + (−1)(1 − w) is 2w − 1.
      ASSERT_EQ(out[j], static_cast<float>(w - (1.0 - w))) << j;
    }
  }

  // One frame: 1 only at k = 39 and 40; mask bytes 2 and 255 allow, 0 and
  // a non-finite resynthesis keep the input.
  std::vector<float> input(400, -1.0f);
  std::vector<double> resynthesis(400, 1.0);
  // Mask bytes 2 and 255 both allow blending; 201 is blocked by its mask, and 202 and 203 by a
  // non-finite resynthesis.
  std::vector<uint8_t> mask(400, 2);
  mask[200] = 255;
  mask[201] = 0;
  resynthesis[202] = NAN;
  resynthesis[203] = INFINITY;
  std::vector<float> out;
  BlendResynthesis(input, resynthesis, std::vector<uint8_t>{0, 0, 1, 0, 0}, mask, 5.0, kFs, &out);
  for (size_t j = 160; j < 240; ++j) {
    if (j >= 201 && j <= 203)
      EXPECT_EQ(out[j], -1.0f) << j;
    else
      EXPECT_EQ(out[j] == 1.0f, j == 199 || j == 200) << j;
  }
}

TEST(F0DenoisePostProcessorTest, FailuresAndPassThrough) {
  const F0DenoisePostProcessor processor;
  std::vector<float> pcm(1600);
  for (size_t k = 0; k < pcm.size(); ++k)
    pcm[k] = 0.1f * std::sin(0.05f * static_cast<float>(k));
  std::vector<uint8_t> mask(pcm.size(), 0);
  // The allowed span 400 … 800 widens to the single range [240, 960).
  std::fill(mask.begin() + 400, mask.begin() + 800, 1);

  struct Case {
    const char* what;
    int32_t rate;
    bool null_output;
    size_t mask_size;
    const char* line;
  };
  const Case kCases[] = {
      {"rate 0", 0, false, 1600, "F0 denoise input is invalid"},
      {"negative rate", -16000, false, 1600, "F0 denoise input is invalid"},
      {"null output", kFs, true, 1600, "F0 denoise input is invalid"},
      {"short mask", kFs, false, 1599,
       "F0 denoise allowed PCM mask size does not match input"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each failing call must log exactly one line with the expected text.
    tamrel::test::ScopedLogSinkCapture capture;
    // A sentinel value shows that early rejections never write `output`.
    std::vector<float> output = {7.0f};
    std::vector<uint8_t> m = mask;
    m.resize(c.mask_size);
    EXPECT_EQ(processor.Process(pcm, c.rate, m, c.null_output ? nullptr : &output), -1);
    EXPECT_EQ(output, std::vector<float>{7.0f});
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u);
  }

  {
    // A NaN inside a range: the line, -1 and an exact copy of the input.
    std::vector<float> bad = pcm;
    // Sample 700 lies inside [240, 960), so the segment returns kNonFinite.
    bad[700] = NAN;
    tamrel::test::ScopedLogSinkCapture capture;
    std::vector<float> output;
    EXPECT_EQ(processor.Process(bad, kFs, mask, &output), -1);
    EXPECT_TRUE(SameBits(output, bad));
    EXPECT_EQ(capture.LinesContaining("F0 denoise input contains a non-finite sample").size(),
              1u);
    // Outside every range it is never looked at.
    bad[700] = pcm[700];
    // Sample 1500 lies outside [240, 960), so it is copied without being checked and the call
    // returns 0.
    bad[1500] = INFINITY;
    EXPECT_EQ(processor.Process(bad, kFs, mask, &output), 0);
    EXPECT_TRUE(SameBits(output, bad));
  }

  // No allowed byte, or nothing noisy in the ranges: a copy, also in place.
  std::vector<float> output;
  // An all-zero mask gives no ranges, so the input is copied.
  EXPECT_EQ(processor.Process(pcm, kFs, std::vector<uint8_t>(pcm.size(), 0), &output), 0);
  EXPECT_TRUE(SameBits(output, pcm));
  std::vector<float> in_place = pcm;
  EXPECT_EQ(processor.Process(in_place, kFs, mask, &in_place), 0);
  EXPECT_TRUE(SameBits(in_place, pcm));
  // Empty PCM with an empty mask gives no ranges, returns 0 and yields empty output.
  EXPECT_EQ(processor.Process({}, kFs, {}, &output), 0);
  EXPECT_TRUE(output.empty());
}

// A 201-tap windowed-sinc low-pass at 1 kHz.
std::vector<double> LowPass1k(const std::vector<float>& x) {
  // Ideal low-pass taps at cutoff 1000 / 16000 = 0.0625 cycles per sample, shaped by a Hamming
  // window (0.54 + 0.46·cos).
  constexpr int kHalf = 100;
  std::vector<double> taps(2 * kHalf + 1);
  for (int j = -kHalf; j <= kHalf; ++j) {
    const double fc = 1000.0 / kFs;
    const double sinc = j == 0 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * j) / (M_PI * j);
    taps[j + kHalf] = sinc * (0.54 + 0.46 * std::cos(M_PI * j / kHalf));
  }
  std::vector<double> y(x.size(), 0.0);
  for (size_t t = 0; t < x.size(); ++t) {
    for (int j = -kHalf; j <= kHalf; ++j) {
      const int64_t at = static_cast<int64_t>(t) + j;
      // Taps that fall outside the signal read as zero, so the first and last 100 outputs are
      // attenuated.
      if (at >= 0 && at < static_cast<int64_t>(x.size()))
        y[t] += taps[j + kHalf] * x[at];
    }
  }
  return y;
}

// The normalised autocorrelation of y over [begin, end) at `lag`.
double Autocorrelation(const std::vector<double>& y, size_t begin, size_t end, size_t lag) {
  double cross = 0.0;
  double a = 0.0;
  double b = 0.0;
  for (size_t t = begin; t + lag < end; ++t) {
    cross += y[t] * y[t + lag];
    a += y[t] * y[t];
    b += y[t + lag] * y[t + lag];
  }
  // Normalised by both windows' energies, so the value lies in [−1, 1]; with lag 80, one period of
  // 200 Hz at 16 kHz, a steady 200 Hz buzz scores near 1.
  return cross / std::sqrt(a * b);
}

// Harmonics of f0 from `first` to `last` with amplitude a·k^-p.
void AddHarmonics(std::vector<float>* x, size_t begin, size_t end, double f0, int first,
                  int last, double a, double p) {
  // With p = 0 every harmonic has the same amplitude a.
  for (size_t t = begin; t < end; ++t) {
    for (int k = first; k <= last; ++k)
      (*x)[t] += static_cast<float>(a * std::pow(k, -p) *
                                    std::sin(2.0 * M_PI * k * f0 * static_cast<double>(t) / kFs));
  }
}

// A vowel-like signal of n samples around a sibilant in [begin, end):
// noise above 3 kHz with a weaker 200 Hz buzz below 1 kHz, gated by the
// mask.
struct GatedSignal {
  std::vector<float> pcm;
  std::vector<uint8_t> mask;
};
GatedSignal BuzzingSibilant(size_t n, size_t begin, size_t end) {
  GatedSignal signal{std::vector<float>(n, 0.0f), std::vector<uint8_t>(n, 0)};
  AddHarmonics(&signal.pcm, 0, begin, 150.0, 1, 6, 0.2, 2.0);
  AddHarmonics(&signal.pcm, end, n, 150.0, 1, 6, 0.2, 2.0);
  const std::vector<double> noise =
      test::VocoderDspOracleValues({"highpass", "16000", std::to_string(end - begin), "7", "3000"});
  EXPECT_EQ(noise.size(), end - begin);
  for (size_t t = begin; t < end && t - begin < noise.size(); ++t)
    signal.pcm[t] += static_cast<float>(noise[t - begin]);
  // Harmonics 1 … 4 of 200 Hz lie at 200 … 800 Hz, below the 1 kHz low-pass used to measure them.
  AddHarmonics(&signal.pcm, begin, end, 200.0, 1, 4, 0.02, 0.0);
  std::fill(signal.mask.begin() + static_cast<ptrdiff_t>(begin),
            signal.mask.begin() + static_cast<ptrdiff_t>(end), 1);
  return signal;
}

TEST(F0DenoisePostProcessorTest, BuzzingSibilantLosesItsPeriodicity) {
  constexpr size_t kN = 8000;
  constexpr size_t kBegin = 2400;
  constexpr size_t kEnd = 5600;
  const GatedSignal signal = BuzzingSibilant(kN, kBegin, kEnd);
  const std::vector<float>& pcm = signal.pcm;
  const std::vector<uint8_t>& mask = signal.mask;

  const std::vector<F0DenoiseRange> ranges = SelectF0DenoiseRanges(mask, kFs);
  // The span is widened by 160 samples on each side and forms one range.
  ASSERT_EQ(ranges, (std::vector<F0DenoiseRange>{{kBegin - 160, kEnd + 160}}));
  {
    // The detector flags the sibilant's frames.
    const std::vector<double> range(pcm.begin() + 2240, pcm.begin() + 5760);
    const std::vector<uint8_t> range_mask(mask.begin() + 2240, mask.begin() + 5760);
    std::vector<uint8_t> flags;
    ASSERT_EQ(DetectNoiseFrames(range, kFs, range_mask, &flags), 0);
    for (size_t i = 4; i < 38; ++i)
      EXPECT_EQ(flags[i], 1) << i;
  }

  const F0DenoisePostProcessor processor;
  std::vector<float> out;
  ASSERT_EQ(processor.Process(pcm, kFs, mask, &out), 0);
  ASSERT_EQ(out.size(), kN);
  for (size_t t = 0; t < kN; ++t) {
    // Outside the range the output must match the input's bits; inside the range, masked-off
    // samples need only compare equal in value.
    if (t < ranges[0].begin || t >= ranges[0].end)
      ASSERT_EQ(std::memcmp(&out[t], &pcm[t], sizeof(float)), 0) << t;
    else if (mask[t] == 0)
      ASSERT_EQ(out[t], pcm[t]) << t;
  }
  const std::vector<double> low_in = LowPass1k(pcm);
  const std::vector<double> low_out = LowPass1k(out);
  // The middle of the span, away from the fades and the filter's reach.
  EXPECT_GT(Autocorrelation(low_in, 3000, 5000, 80), 0.9);
  EXPECT_LT(Autocorrelation(low_out, 3000, 5000, 80), 0.3);

  // A vowel-like span under the mask comes out unchanged.
  std::vector<float> vowel(kN, 0.0f);
  // A bit-identical result requires that no frame under the mask is flagged, because a flagged
  // frame with mask 1 would be blended.
  AddHarmonics(&vowel, 0, kN, 150.0, 1, 12, 0.2, 2.0);
  ASSERT_EQ(processor.Process(vowel, kFs, mask, &out), 0);
  EXPECT_TRUE(SameBits(out, vowel));
}

TEST(F0DenoisePostProcessorTest, ConcurrentCallsGiveTheSameOutput) {
  // Two threads on one processor, each with its own filter cache.
  const GatedSignal signal = BuzzingSibilant(3200, 1200, 2000);
  const F0DenoisePostProcessor processor;
  std::vector<float> alone;
  ASSERT_EQ(processor.Process(signal.pcm, kFs, signal.mask, &alone), 0);
  // Processing must actually change the signal, or equal outputs across threads would prove
  // nothing.
  ASSERT_FALSE(SameBits(alone, signal.pcm));
  std::vector<float> outputs[2];
  int32_t results[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back(
        [&, i] { results[i] = processor.Process(signal.pcm, kFs, signal.mask, &outputs[i]); });
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_TRUE(SameBits(outputs[i], alone));
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
