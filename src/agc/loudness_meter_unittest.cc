#include "src/agc/loudness_meter.h"

#include <ebur128.h>
#include <stdio.h>

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedMeter = tamrel::test::RuvoScoped<RuvoLoudnessMeter, RuvoLoudnessMeter_Free>;

struct Readings {
  float short_term = NAN;
  float integrated = NAN;
  float momentary = NAN;  // libebur128's only: ours is the short-term of 4 blocks
};

Readings MeterReadings(const RuvoLoudnessMeter* meter) {
  Readings r;
  RuvoLoudnessMeter_GetShortTerm(meter, &r.short_term);
  RuvoLoudnessMeter_GetIntegrated(meter, &r.integrated);
  return r;
}

// Our meter over the whole signal, in 20 ms calls; told the rate unless
// `tell_rate` is false.
Readings MeasureOurs(const std::vector<int16_t>& pcm, int rate, int channels,
                     bool tell_rate = true) {
  ScopedMeter meter(RuvoLoudnessMeter_Create());
  if (tell_rate) {
    EXPECT_EQ(RuvoLoudnessMeter_SetRate(meter.get(), rate), 0);
  }
  const size_t frame = static_cast<size_t>(rate / 50);
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  for (size_t at = 0; at < frames; at += frame) {
    const size_t n = std::min(frame, frames - at);
    EXPECT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), &pcm[at * channels], channels,
                                          static_cast<int>(n)),
              0);
  }
  return MeterReadings(meter.get());
}

// libebur128's short-term (last 3 s), integrated and momentary (last 400 ms)
// readings.
Readings MeasureReference(const std::vector<int16_t>& pcm, int rate, int channels) {
  ebur128_state* state = ebur128_init(static_cast<unsigned>(channels),
                                      static_cast<unsigned long>(rate),
                                      EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_M);
  EXPECT_NE(state, nullptr);
  ebur128_add_frames_short(state, pcm.data(), pcm.size() / static_cast<size_t>(channels));
  double short_term = NAN;
  double integrated = NAN;
  double momentary = NAN;
  ebur128_loudness_shortterm(state, &short_term);
  ebur128_loudness_global(state, &integrated);
  ebur128_loudness_momentary(state, &momentary);
  ebur128_destroy(&state);
  return {static_cast<float>(short_term), static_cast<float>(integrated),
          static_cast<float>(momentary)};
}

std::vector<int16_t> StereoSine(double frequency, double peak_dbfs, double seconds,
                                int rate = 48000) {
  return tamrel::test::ToS16(tamrel::test::StereoCopy(tamrel::test::Sine(
      rate, frequency, tamrel::test::DbfsToAmplitude(peak_dbfs),
      static_cast<size_t>(seconds * rate))));
}

TEST(RuvoLoudnessMeterTest, FilterIsTheProductOfThePublishedSections) {
  // ITU-R BS.1770 at 48 kHz: the shelving pre-filter and the high-pass.
  const double pre_b[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
  const double pre_a[3] = {1.0, -1.69065929318241, 0.73248077421585};
  const double hp_b[3] = {1.0, -2.0, 1.0};
  const double hp_a[3] = {1.0, -1.99004745483398, 0.99007225036621};
  double b[5] = {};
  double a[5] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      b[i + j] += pre_b[i] * hp_b[j];
      a[i + j] += pre_a[i] * hp_a[j];
    }
  }
  ScopedMeter meter(RuvoLoudnessMeter_Create());
  double ours_b[5];
  double ours_a[5];
  RuvoLoudnessMeter_GetFilter(meter.get(), ours_b, ours_a);
  // The section as it is usually quoted, to eight digits.
  const double quoted_b[5] = {1.5351248, -5.7619457, 8.1169100, -5.0884819, 1.1983927};
  const double quoted_a[5] = {1.0, -3.6807065, 5.0870447, -3.1315465, 0.7252089};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(ours_b[k], b[k], 1e-6) << "b" << k;
    EXPECT_NEAR(ours_a[k], a[k], 1e-6) << "a" << k;
    EXPECT_NEAR(ours_b[k], quoted_b[k], 1e-6) << "b" << k;
    EXPECT_NEAR(ours_a[k], quoted_a[k], 1e-6) << "a" << k;
  }
}

TEST(RuvoLoudnessMeterTest, DerivedSectionsGiveThePublishedOnesAt48kHz) {
  const double pre_b[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
  const double pre_a[3] = {1.0, -1.69065929318241, 0.73248077421585};
  const double hp_b[3] = {1.0, -2.0, 1.0};
  const double hp_a[3] = {1.0, -1.99004745483398, 0.99007225036621};
  double b[5] = {};
  double a[5] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      b[i + j] += pre_b[i] * hp_b[j];
      a[i + j] += pre_a[i] * hp_a[j];
    }
  }
  double derived_b[5];
  double derived_a[5];
  RuvoLoudnessMeter_KWeighting(48000.0, derived_b, derived_a);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(static_cast<float>(derived_b[k]), static_cast<float>(b[k])) << "b" << k;
    EXPECT_EQ(static_cast<float>(derived_a[k]), static_cast<float>(a[k])) << "a" << k;
  }
  // Told 48 kHz, the meter keeps the tabulated section itself, bit for bit.
  ScopedMeter meter(RuvoLoudnessMeter_Create());
  ASSERT_EQ(RuvoLoudnessMeter_SetRate(meter.get(), 16000), 0);
  ASSERT_EQ(RuvoLoudnessMeter_SetRate(meter.get(), 48000), 0);
  double ours_b[5];
  double ours_a[5];
  RuvoLoudnessMeter_GetFilter(meter.get(), ours_b, ours_a);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(ours_b[k], b[k]) << "b" << k;
    EXPECT_EQ(ours_a[k], a[k]) << "a" << k;
  }
}

TEST(RuvoLoudnessMeterTest, AgreesWithTheReferenceAtEveryRate) {
  // Blocks last 100 ms at every rate, so each window lasts its time: the
  // first reading comes after 400 ms (libebur128's momentary window), and
  // the short-term reading covers 3 s.
  for (int rate : {16000, 32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    // Steady tones: short-term and integrated.
    for (double frequency : {1000.0, 100.0}) {
      const std::vector<int16_t> pcm = StereoSine(frequency, -20.0, 10.0, rate);
      const Readings ours = MeasureOurs(pcm, rate, 2);
      const Readings untold = MeasureOurs(pcm, rate, 2, false);
      const Readings reference = MeasureReference(pcm, rate, 2);
      printf("%.0f Hz at %d Hz, integrated: ours %.2f LUFS (with the 48 kHz filter %.2f), "
             "libebur128 %.2f LUFS\n",
             frequency, rate, ours.integrated, untold.integrated, reference.integrated);
      EXPECT_NEAR(ours.short_term, reference.short_term, 0.05) << frequency << " Hz";
      EXPECT_NEAR(ours.integrated, reference.integrated, 0.05) << frequency << " Hz";
    }
    // 300 ms of a tone give no reading yet; 400 ms read as the momentary.
    const std::vector<int16_t> onset = StereoSine(1000.0, -20.0, 0.4, rate);
    const std::vector<int16_t> early(onset.begin(), onset.begin() + 2 * (3 * rate / 10));
    EXPECT_TRUE(std::isnan(MeasureOurs(early, rate, 2).short_term));
    EXPECT_NEAR(MeasureOurs(onset, rate, 2).short_term, MeasureReference(onset, rate, 2).momentary,
                0.05);
    // 12 s of silence, then 3 s of the tone: the short-term window holds the
    // tone only. The integrated reading gates contiguous blocks, so the
    // silence is left out; libebur128's overlapping blocks across the onset
    // read a few tenths lower.
    std::vector<int16_t> late(static_cast<size_t>(2 * 12 * rate), 0);
    const std::vector<int16_t> tone = StereoSine(1000.0, -20.0, 3.0, rate);
    late.insert(late.end(), tone.begin(), tone.end());
    const Readings ours = MeasureOurs(late, rate, 2);
    const Readings reference = MeasureReference(late, rate, 2);
    printf("12 s of silence, then 3 s of -20 dBFS at %d Hz: short-term ours %.2f, libebur128 "
           "%.2f LUFS; integrated ours %.2f, libebur128 %.2f LUFS\n",
           rate, ours.short_term, reference.short_term, ours.integrated, reference.integrated);
    EXPECT_NEAR(ours.short_term, reference.short_term, 0.05);
    EXPECT_NEAR(ours.integrated, reference.integrated, 0.3);
    EXPECT_NEAR(ours.integrated, MeasureOurs(tone, rate, 2).integrated, 0.01);
  }
}

TEST(RuvoLoudnessMeterTest, KeepsItsReadingsAt48kHzBitForBit) {
  // Noise bursts made with integers, read once a second: the values the
  // meter gave before its blocks followed the rate.
  tamrel::test::SignalRandom random(1770);
  const int kLevels[] = {0, 0, 1, 16, 4, 12, 0};
  const std::vector<int16_t> pcm = tamrel::test::NoiseBurstsS16(random, 2, 480000, 7200, kLevels);
  const Readings kPinned[] = {
      {-0x1.6c8ca2p+4f, -0x1.3c6aeep+4f},  // -22.7843, -19.7761
      {-0x1.6cca44p+4f, -0x1.3ccb68p+4f},  // -22.7994, -19.7997
      {-0x1.6cebd6p+4f, -0x1.3cd144p+4f},  // -22.8076, -19.8011
      {-0x1.6fa98p+4f, -0x1.3b3abep+4f},  // -22.9789, -19.7018
      {-0x1.72acb8p+4f, -0x1.3d471ep+4f},  // -23.1672, -19.8299
      {-0x1.756556p+4f, -0x1.3c306ap+4f},  // -23.3372, -19.7618
      {-0x1.7306b8p+4f, -0x1.3c7ebp+4f},  // -23.1891, -19.7809
      {-0x1.7028eep+4f, -0x1.3ac65ep+4f},  // -23.0100, -19.6734
      {-0x1.6dde8ep+4f, -0x1.3b27fcp+4f},  // -22.8668, -19.6973
      {-0x1.722d6ap+4f, -0x1.3b425cp+4f},  // -23.1361, -19.7037
  };
  ScopedMeter meter(RuvoLoudnessMeter_Create());
  ASSERT_EQ(RuvoLoudnessMeter_SetRate(meter.get(), 48000), 0);
  for (int call = 0; call < 500; ++call) {
    ASSERT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), &pcm[2 * 960 * call], 2, 960), 0);
    if ((call + 1) % 50 == 0) {
      const Readings ours = MeterReadings(meter.get());
      EXPECT_EQ(ours.short_term, kPinned[call / 50].short_term) << call;
      EXPECT_EQ(ours.integrated, kPinned[call / 50].integrated) << call;
    }
  }
}

TEST(RuvoLoudnessMeterTest, ARateChangeStartsTheFilterFromRest) {
  const std::vector<int16_t> at48 = StereoSine(1000.0, -20.0, 0.4);
  const std::vector<int16_t> at16 = StereoSine(1000.0, -20.0, 0.4, 16000);
  // Four blocks at each rate through one meter, which is told the rate
  // before every call as the gain control does...
  ScopedMeter meter(RuvoLoudnessMeter_Create());
  for (const auto& [pcm, rate] : {std::pair{&at48, 48000}, std::pair{&at16, 16000}}) {
    for (int at = 0; at < 4 * RuvoLoudnessMeter_BlockFrames(rate); at += 320) {
      ASSERT_EQ(RuvoLoudnessMeter_SetRate(meter.get(), rate), 0);
      ASSERT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), &(*pcm)[2 * at], 2, 320), 0);
    }
  }
  float both = 0.0f;
  ASSERT_EQ(RuvoLoudnessMeter_GetShortTerm(meter.get(), &both), 0);
  // ...read as the mean of two fresh meters' blocks: nothing of the 48 kHz
  // filter's state rings into the 16 kHz blocks.
  const double e48 = std::pow(10.0, (MeasureOurs(at48, 48000, 2).short_term + 0.691) / 10.0);
  const double e16 = std::pow(10.0, (MeasureOurs(at16, 16000, 2).short_term + 0.691) / 10.0);
  EXPECT_NEAR(both, 10.0 * std::log10((e48 + e16) / 2.0) - 0.691, 1e-3);

  // A partial block that is already as long as a block at the new rate
  // ends there: three blocks and 2000 frames at 48 kHz, then 16 kHz (1600
  // frames a block) makes the fourth, and with it the first reading.
  ScopedMeter partial(RuvoLoudnessMeter_Create());
  const std::vector<int16_t> tone = StereoSine(1000.0, -20.0, 1.0);
  ASSERT_EQ(RuvoLoudnessMeter_AddFrames(partial.get(), tone.data(), 2, 3 * 4800 + 2000), 0);
  float lufs = 0.0f;
  EXPECT_EQ(RuvoLoudnessMeter_GetShortTerm(partial.get(), &lufs), -1);
  ASSERT_EQ(RuvoLoudnessMeter_SetRate(partial.get(), 16000), 0);
  EXPECT_EQ(RuvoLoudnessMeter_GetShortTerm(partial.get(), &lufs), 0);
}

TEST(RuvoLoudnessMeterTest, Tech3341FirstCaseReadsItsLevel) {
  for (double level : {-23.0, -33.0}) {
    const std::vector<int16_t> pcm = StereoSine(1000.0, level, 20.0);
    const Readings ours = MeasureOurs(pcm, 48000, 2);
    const Readings reference = MeasureReference(pcm, 48000, 2);
    EXPECT_NEAR(ours.short_term, level, 0.1) << level;
    EXPECT_NEAR(ours.integrated, level, 0.1) << level;
    EXPECT_NEAR(reference.short_term, level, 0.1) << level;
    EXPECT_NEAR(reference.integrated, level, 0.1) << level;
  }
}

TEST(RuvoLoudnessMeterTest, AgreesWithTheReferenceOnSteadySignals) {
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    int channels;
  };
  tamrel::test::SignalRandom random(17);
  std::vector<Case> cases;
  cases.push_back({"100 Hz at -10 dBFS", StereoSine(100.0, -10.0, 10.0), 2});
  cases.push_back({"1 kHz at -30 dBFS", StereoSine(1000.0, -30.0, 10.0), 2});
  cases.push_back({"5 kHz at -45 dBFS", StereoSine(5000.0, -45.0, 10.0), 2});
  cases.push_back({"mono pink noise at -25 dBFS",
                   tamrel::test::ToS16(tamrel::test::PinkNoise(
                       random, 480000, tamrel::test::DbfsToAmplitude(-25.0))),
                   1});
  for (const Case& c : cases) {
    const Readings ours = MeasureOurs(c.pcm, 48000, c.channels);
    const Readings reference = MeasureReference(c.pcm, 48000, c.channels);
    EXPECT_NEAR(ours.short_term, reference.short_term, 0.1) << c.name;
    EXPECT_NEAR(ours.integrated, reference.integrated, 0.1) << c.name;
  }
}

TEST(RuvoLoudnessMeterTest, SpeechWithPausesReadsCloseToTheReference) {
  std::vector<int16_t> speech;
  for (const char* text :
       {"The quick brown fox jumps over the lazy dog.", "Pack my box with five dozen liquor jugs.",
        "How vexingly quick daft zebras jump."}) {
    const std::vector<int16_t> sentence = tamrel::test::SpokenSentence(text, 48000, 1);
    ASSERT_FALSE(sentence.empty());
    speech.insert(speech.end(), sentence.begin(), sentence.end());
    speech.insert(speech.end(), 48000, 0);  // a second of silence
  }
  const Readings ours = MeasureOurs(speech, 48000, 1);
  const Readings reference = MeasureReference(speech, 48000, 1);
  printf("spoken sentences with pauses, integrated: ours %.2f LUFS, libebur128 %.2f LUFS\n",
         ours.integrated, reference.integrated);
  EXPECT_NEAR(ours.integrated, reference.integrated, 1.0);
}

TEST(RuvoLoudnessMeterTest, RelativeGateLeavesTheQuietPartOut) {
  // One second at -20, one at -40, and so on: all blocks together average
  // -22.6 LUFS, whose gate at -32.6 drops the quiet seconds.
  const std::vector<int16_t> loud = StereoSine(1000.0, -20.0, 1.0);
  const std::vector<int16_t> quiet = StereoSine(1000.0, -40.0, 1.0);
  std::vector<int16_t> alternating;
  for (int i = 0; i < 10; ++i) {
    alternating.insert(alternating.end(), loud.begin(), loud.end());
    alternating.insert(alternating.end(), quiet.begin(), quiet.end());
  }
  const float loud_only = MeasureOurs(StereoSine(1000.0, -20.0, 10.0), 48000, 2).integrated;
  EXPECT_NEAR(MeasureOurs(alternating, 48000, 2).integrated, loud_only, 0.05);
}

TEST(RuvoLoudnessMeterTest, BlocksCarryOverAndReadingsNeedEnoughOfThem) {
  const std::vector<int16_t> pcm = StereoSine(440.0, -20.0, 1.0);
  ScopedMeter meter(RuvoLoudnessMeter_Create());
  float lufs = 123.0f;
  EXPECT_EQ(RuvoLoudnessMeter_GetIntegrated(meter.get(), &lufs), -1);
  // Three blocks and a bit, in calls of 7 frames: integrated but no
  // short-term reading yet.
  const size_t frames = 3 * 4800 + 100;
  for (size_t at = 0; at < frames; at += 7) {
    ASSERT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), &pcm[2 * at], 2,
                                          static_cast<int>(std::min<size_t>(7, frames - at))),
              0);
  }
  EXPECT_EQ(RuvoLoudnessMeter_GetShortTerm(meter.get(), &lufs), -1);
  EXPECT_EQ(lufs, 123.0f);
  ASSERT_EQ(RuvoLoudnessMeter_GetIntegrated(meter.get(), &lufs), 0);
  // The fourth block, from the rest of the partial one on.
  ASSERT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), &pcm[2 * frames], 2, 4700), 0);
  ASSERT_EQ(RuvoLoudnessMeter_GetShortTerm(meter.get(), &lufs), 0);
  const Readings whole =
      MeasureOurs(std::vector<int16_t>(pcm.begin(), pcm.begin() + 2 * 4 * 4800), 48000, 2);
  EXPECT_FLOAT_EQ(lufs, whole.short_term);

  // Silence lies below the absolute gate: no integrated reading, and an
  // all-silent short-term window has none either.
  RuvoLoudnessMeter_Reset(meter.get());
  const std::vector<int16_t> silence(2 * 4800 * 5, 0);
  ASSERT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), silence.data(), 2, 4800 * 5), 0);
  EXPECT_EQ(RuvoLoudnessMeter_GetIntegrated(meter.get(), &lufs), -1);
  EXPECT_EQ(RuvoLoudnessMeter_GetShortTerm(meter.get(), &lufs), -1);
}

TEST(RuvoLoudnessMeterTest, UntoldTheRateTheMeterWeightsAsAt48kHz) {
  // Fed 16 kHz frames without being told, the filter's shelf lies three
  // times lower in frequency, so a 1 kHz tone reads as a 3 kHz tone does at
  // 48 kHz, about 3 dB louder than BS.1770 at 16 kHz would read it.
  const std::vector<int16_t> at16 = StereoSine(1000.0, -20.0, 10.0, 16000);
  const Readings ours = MeasureOurs(at16, 16000, 2, false);
  EXPECT_FLOAT_EQ(ours.integrated,
                  MeasureOurs(StereoSine(3000.0, -20.0, 10.0), 48000, 2).integrated);
  const Readings reference = MeasureReference(at16, 16000, 2);
  printf("1 kHz at 16 kHz: ours %.2f LUFS, libebur128 %.2f LUFS\n", ours.integrated,
         reference.integrated);
  EXPECT_GT(ours.integrated - reference.integrated, 2.0);
}

TEST(RuvoLoudnessMeterTest, RefusesBadCallsAndAllocatesOnlyAtCreation) {
  EXPECT_EQ((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<RuvoLoudnessMeter_Create,
                                                                     RuvoLoudnessMeter_Free>()),
            1u);
  ScopedMeter meter(RuvoLoudnessMeter_Create());
  const std::vector<int16_t> pcm = StereoSine(1000.0, -20.0, 1.0);
  EXPECT_EQ(RuvoLoudnessMeter_AddFrames(nullptr, pcm.data(), 2, 480), -1);
  EXPECT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), nullptr, 2, 480), -1);
  EXPECT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), pcm.data(), 2, 0), -1);
  EXPECT_EQ(RuvoLoudnessMeter_AddFrames(meter.get(), pcm.data(), 3, 480), -1);
  float lufs = 0.0f;
  EXPECT_EQ(RuvoLoudnessMeter_GetShortTerm(nullptr, &lufs), -1);
  EXPECT_EQ(RuvoLoudnessMeter_GetIntegrated(nullptr, &lufs), -1);
  RuvoLoudnessMeter_Reset(nullptr);
  RuvoLoudnessMeter_Free(nullptr);
  // A rate the K-weighting cannot be derived for leaves the filter alone.
  double before_b[5], before_a[5], after_b[5], after_a[5];
  RuvoLoudnessMeter_GetFilter(meter.get(), before_b, before_a);
  EXPECT_EQ(RuvoLoudnessMeter_SetRate(nullptr, 16000), -1);
  EXPECT_EQ(RuvoLoudnessMeter_SetRate(meter.get(), RUVO_LOUDNESS_METER_MIN_RATE - 1), -1);
  RuvoLoudnessMeter_GetFilter(meter.get(), after_b, after_a);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(after_b[k], before_b[k]);
    EXPECT_EQ(after_a[k], before_a[k]);
  }
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              RuvoLoudnessMeter_SetRate(meter.get(), 44100);
              RuvoLoudnessMeter_AddFrames(meter.get(), pcm.data(), 2, 48000);
            }),
            0u);
  EXPECT_EQ(RuvoLoudnessMeter_GetIntegrated(meter.get(), &lufs), 0);
}

}  // namespace
