/*
 * Tests the classic detector's public calls on synthetic noisy speech. It covers
 * allocation-failure handling, the 1.0 result before the first complete block, the block cadence
 * for several chunk sizes and sample rates, the stereo downmix, rejected layouts, reset,
 * allocation during Process, how the sub-band decision is combined with the pitch detector, and
 * how well speech is separated from pauses. The speech is built once and shared. ClassicVadRun
 * feeds it chunk by chunk and collects every returned value, and a block is 480 samples (30 ms at
 * 16 kHz).
 */
#include "src/vad/ruvo_vad.h"

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "src/vad/ruvo_pitch_vad.h"
#include "src/vad/ruvo_subband_vad.h"
#include "src/vad/ruvo_vad_features.h"
#include "src/vad/ruvo_vad_test_signals.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedClassicVad = RuvoScoped<RuvoVad, RuvoVad_Free>;

// Noisy speech at 16 kHz, shared by the tests of this file.
const std::vector<int16_t>& ClassicVadNoisySpeech(std::vector<bool>* speech = nullptr) {
  // Both are built once and never freed, so the references handed out stay valid for every test;
  // marks is filled by the call below before pcm is set.
  static std::vector<bool>* marks = new std::vector<bool>();
  static const std::vector<int16_t>* pcm = [] {
    const std::vector<int16_t> clean = VadSpeechWithPauses(600, marks);
    // An empty clean signal stays empty, and the tests treat that as missing speech tools;
    // otherwise the noise is mixed in at 20 dB with seed 11.
    return new std::vector<int16_t>(clean.empty() ? clean : VadAddPinkNoise(clean, 20.0, 11));
  }();
  if (speech)
    *speech = *marks;
  return *pcm;
}

// The detector's results on consecutive chunks of `chunk` samples per
// channel.
std::vector<float> ClassicVadRun(RuvoVad* vad, const std::vector<int16_t>& pcm, int rate,
                                 int channels, int chunk) {
  std::vector<float> out;
  // The samples are interleaved, so a 160-sample stereo chunk takes 320 entries; a trailing
  // partial chunk is not fed.
  const size_t step = static_cast<size_t>(chunk) * channels;
  for (size_t at = 0; at + step <= pcm.size(); at += step)
    out.push_back(RuvoVad_Process(vad, pcm.data() + at, rate, channels, chunk));
  return out;
}

TEST(RuvoVadTest, CreateHandlesEveryAllocationFailure) {
  // Create and Free run under each injected allocation failure, and the returned count is required
  // to be at least 5.
  EXPECT_GE((ExpectEveryAllocationFailureHandled([] {
              RuvoVad* vad = RuvoVad_Create(1);
              RuvoVad_Free(vad);
              return vad != nullptr;
            })),
            5u);
  // Both calls must accept NULL without failing.
  RuvoVad_Free(nullptr);
  RuvoVad_Reset(nullptr);
}

TEST(RuvoVadTest, NewDetectorAnswersOnceTheFirstBlockIsComplete) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty()) << "espeak-ng or sox missing";
  ScopedClassicVad vad(RuvoVad_Create(1));
  // Start inside the first sentence.
  const std::vector<int16_t> part(pcm.begin() + 8000, pcm.begin() + 8000 + 480);
  const std::vector<float> p = ClassicVadRun(vad.get(), part, 16000, 1, 160);
  // The first two chunks leave the block incomplete and give 1.0; the third must give a value
  // above 0 and at most 0.99.
  EXPECT_EQ(1.0f, p[0]);
  EXPECT_EQ(1.0f, p[1]);
  EXPECT_GT(p[2], 0.0f);
  EXPECT_LE(p[2], 0.99f);
}

TEST(RuvoVadTest, DigitalSilenceGivesTheSilentProbability) {
  ScopedClassicVad vad(RuvoVad_Create(3));
  const std::vector<float> p =
      ClassicVadRun(vad.get(), std::vector<int16_t>(160 * 7, 0), 16000, 1, 160);
  // In mode 3, blocks complete on chunks 3 and 6, and chunks 4, 5 and 7 hold the value of the last
  // completed block.
  const std::vector<float> expected = {1.0f, 1.0f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
  EXPECT_EQ(expected, p);
}

TEST(RuvoVadTest, ChunksThatDoNotDivideTheBlockNeverCompleteOne) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty());
  const std::vector<int16_t> part(pcm.begin(), pcm.begin() + 16000 * 3);
  ScopedClassicVad vad(RuvoVad_Create(1));
  // Every one of the 750 calls over three seconds must return 1.0.
  for (float p : ClassicVadRun(vad.get(), part, 16000, 1, 64))
    ASSERT_EQ(1.0f, p);
}

TEST(RuvoVadTest, ChunksOf80And160CompleteABlockEvery6Or3Calls) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty());
  const std::vector<int16_t> part(pcm.begin(), pcm.begin() + 16000 * 4);
  ScopedClassicVad by160(RuvoVad_Create(1));
  ScopedClassicVad by80(RuvoVad_Create(1));
  const std::vector<float> p160 = ClassicVadRun(by160.get(), part, 16000, 1, 160);
  const std::vector<float> p80 = ClassicVadRun(by80.get(), part, 16000, 1, 80);
  // 80-sample chunks make twice as many calls over the same four seconds.
  ASSERT_EQ(2 * p160.size(), p80.size());
  // Each block's result is stored on its last chunk and held until the next.
  for (size_t i = 0; i < p80.size(); ++i) {
    // Block (i + 1) / 6 counts the blocks completed by 80-sample call i, and block b ended on
    // 160-sample call 3b - 1. For example, i = 5 gives block 1 and is compared with p160[2], while
    // i = 4 gives block 0 and expects 1.0.
    const size_t block = (i + 1) / 6;
    EXPECT_EQ(block == 0 ? 1.0f : p160[3 * block - 1], p80[i]) << i;
  }
  int changes = 0;
  for (size_t i = 0; i < p160.size(); ++i) {
    const float before = i == 0 ? 1.0f : p160[i - 1];
    // Only calls 2, 5, 8 and so on complete a block; every other call must repeat the previous
    // value, and more than 20 completing calls must change it.
    if (i % 3 != 2)
      EXPECT_EQ(before, p160[i]) << i;
    else
      changes += p160[i] != before;
  }
  EXPECT_GT(changes, 20);
}

TEST(RuvoVadTest, StereoEqualsMonoHoldingTheTruncatedAverage) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty());
  const size_t n = 16000 * 3;
  SignalRandom random(5);
  // A second, unrelated channel makes the average differ from either channel on its own.
  const std::vector<int16_t> other = ToS16(WhiteNoise(random, n, 3000.0));
  std::vector<int16_t> stereo(2 * n), mono(n);
  for (size_t i = 0; i < n; ++i) {
    stereo[2 * i] = pcm[i];
    stereo[2 * i + 1] = other[i];
    // Integer division truncates toward zero, and the results must match exactly, so the
    // detector's downmix must equal this mean for every sample.
    mono[i] = static_cast<int16_t>((pcm[i] + other[i]) / 2);
  }
  ScopedClassicVad a(RuvoVad_Create(1));
  ScopedClassicVad b(RuvoVad_Create(1));
  EXPECT_EQ(ClassicVadRun(b.get(), mono, 16000, 1, 160),
            ClassicVadRun(a.get(), stereo, 16000, 2, 160));
}

TEST(RuvoVadTest, FramesOfOtherRatesSplitAsTheFrameChainDoesKeepTheCadence) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty());
  const std::vector<int16_t> part(pcm.begin(), pcm.begin() + 16000 * 3);
  for (int rate : {48000, 44100, 32000}) {
    for (int channels : {1, 2}) {
      // The same speech at `rate`, by linear interpolation.
      const size_t frames = part.size() * rate / 16000 / (rate / 50);
      std::vector<int16_t> in;
      for (size_t i = 0; i < frames * (rate / 50); ++i) {
        // t is the position of output sample i in the 16 kHz input and f is its fraction between
        // samples k and k + 1; past the end, the next sample counts as zero.
        const double t = static_cast<double>(i) * 16000 / rate;
        const size_t k = static_cast<size_t>(t);
        const double f = t - k;
        const double next = k + 1 < part.size() ? part[k + 1] : 0.0;
        const int16_t v = static_cast<int16_t>(part[k] * (1.0 - f) + next * f);
        for (int c = 0; c < channels; ++c)
          in.push_back(v);
      }
      ScopedClassicVad vad(RuvoVad_Create(1));
      std::vector<float> p;
      // Each 20 ms frame goes in as two calls, the first 10 ms and then the rest: 441 and 441
      // samples at 44100 Hz, or 320 and 320 at 32000 Hz.
      const int first = rate / 100;
      const int second = rate / 50 - first;
      for (size_t f = 0; f < frames; ++f) {
        const int16_t* frame = in.data() + f * (rate / 50) * channels;
        p.push_back(RuvoVad_Process(vad.get(), frame, rate, channels, first));
        p.push_back(RuvoVad_Process(vad.get(), frame + first * channels, rate, channels, second));
      }
      // A block completes on every third call: the value can change only
      // there, and does.
      int changes = 0;
      for (size_t i = 1; i < p.size(); ++i) {
        if (i % 3 != 2)
          EXPECT_EQ(p[i - 1], p[i]) << rate << " Hz, " << channels << " ch, call " << i;
        else
          changes += p[i] != p[i - 1];
      }
      // Before any block completes the result is 1.0, and the first completed block's result must
      // differ from it.
      EXPECT_EQ(1.0f, p[0]);
      EXPECT_NE(1.0f, p[2]) << rate;
      EXPECT_GT(changes, 20) << rate;
    }
  }
}

TEST(RuvoVadTest, RejectsChunksLongerThan10MsAndBadLayouts) {
  ScopedClassicVad vad(RuvoVad_Create(1));
  const std::vector<int16_t> pcm(2 * 482, 1000);
  // 161 samples at 16 kHz and 481 at 48 kHz are each one sample over 10 ms; three channels must be
  // rejected whatever the length.
  EXPECT_EQ(-1.0f, RuvoVad_Process(vad.get(), pcm.data(), 16000, 1, 161));
  EXPECT_EQ(-1.0f, RuvoVad_Process(vad.get(), pcm.data(), 48000, 2, 481));
  EXPECT_EQ(-1.0f, RuvoVad_Process(vad.get(), pcm.data(), 16000, 3, 160));
  EXPECT_EQ(-1.0f, RuvoVad_Process(vad.get(), pcm.data(), 0, 1, 0));
  // Nothing was taken: three 10 ms chunks still complete the first block.
  const std::vector<float> p =
      ClassicVadRun(vad.get(), std::vector<int16_t>(480, 0), 16000, 1, 160);
  // If any rejected call had been taken, the block would complete earlier than the third chunk or
  // not give the silent 0.01.
  EXPECT_EQ((std::vector<float>{1.0f, 1.0f, 0.01f}), p);
}

TEST(RuvoVadTest, ResetRestoresTheStartAndKeepsTheMode) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty());
  const std::vector<int16_t> part(pcm.begin(), pcm.begin() + 16000 * 4);
  ScopedClassicVad used(RuvoVad_Create(3));
  const std::vector<float> first = ClassicVadRun(used.get(), part, 16000, 1, 160);
  RuvoVad_Reset(used.get());
  // Right after a reset no block is complete, so the first chunk again gives 1.0.
  EXPECT_EQ(1.0f, RuvoVad_Process(used.get(), part.data(), 16000, 1, 160));
  RuvoVad_Reset(used.get());
  // The feature extractor's high-pass keeps its memory over a reset, so the
  // second run differs from the first only by that filter's start.
  const std::vector<float> again = ClassicVadRun(used.get(), part, 16000, 1, 160);
  ScopedClassicVad mode0(RuvoVad_Create(0));
  const std::vector<float> other = ClassicVadRun(mode0.get(), part, 16000, 1, 160);
  ASSERT_EQ(first.size(), again.size());
  float to_first = 0.0f, to_mode0 = 0.0f;
  for (size_t i = 0; i < first.size(); ++i) {
    to_first = std::max(to_first, std::abs(again[i] - first[i]));
    to_mode0 = std::max(to_mode0, std::abs(again[i] - other[i]));
  }
  // The second call of the run still comes before the first block completes.
  EXPECT_EQ(1.0f, again[1]);
  // Mode 0 judges some blocks differently; the reset detector stays with 3.
  EXPECT_LT(to_first, 1e-4f);
  EXPECT_GT(to_mode0, 1e-3f);
  // Mode 0 must differ from the reset detector at least twenty times more than the two mode 3 runs
  // differ from each other.
  EXPECT_GT(to_mode0, 20 * to_first);
}

TEST(RuvoVadTest, ProcessAllocatesNothingAtAFixedLayout) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty());
  ScopedClassicVad vad(RuvoVad_Create(1));
  const std::vector<int16_t> part(pcm.begin(), pcm.begin() + 16000 * 2);
  EXPECT_EQ(0u, RuvoAllocationsDuring([&] { ClassicVadRun(vad.get(), part, 16000, 1, 160); }));
}

// The parts run by hand: for each judged block, the sub-band decision and
// what the pitch detector would give with the neutral prior, replaying all
// earlier blocks with the priors the detector used.
TEST(RuvoVadTest, SubbandNoisePullsThePitchProbabilityDownAndSpeechLeavesIt) {
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech();
  ASSERT_FALSE(pcm.empty());
  const std::vector<int16_t> part(pcm.begin(), pcm.begin() + 16000 * 6);
  ScopedClassicVad vad(RuvoVad_Create(1));
  const std::vector<float> results = ClassicVadRun(vad.get(), part, 16000, 1, 160);

  // A feature extractor and a sub-band detector of the test's own replay the same input block by
  // block beside the detector's run.
  RuvoScoped<RuvoVadFeatures, RuvoVadFeatures_Free> features(
      RuvoVadFeatures_Create(16000, 160, 3));
  RuvoScoped<RuvoSubbandVad, RuvoSubbandVad_Free> subband(RuvoSubbandVad_Create(1));
  struct Block {
    double gain[3], lag[3], peak[3];
    double prior;
    float result;
  };
  std::vector<Block> blocks;
  int noise = 0, speech = 0;
  // Each block is 480 samples, or three chunks, and the last complete block is left out.
  for (size_t b = 0; b + 1 < results.size() / 3; ++b) {
    const int16_t* block = part.data() + 480 * b;
    Block k;
    // When extraction returns 1, the detector's result for that block must be 0.01, and the block
    // takes no part in the replay.
    if (RuvoVadFeatures_Extract(features.get(), block, 480, k.gain, k.lag, k.peak) == 1) {
      EXPECT_EQ(0.01f, results[3 * b + 2]);
      continue;
    }
    const int decision = RuvoSubbandVad_Process(subband.get(), block, 16000, 480);
    // This is the prior the detector is taken to hand the pitch detector: 0.5 after a speech
    // decision, otherwise the single-precision 0.01 widened to double.
    k.prior = decision ? 0.5 : static_cast<double>(0.01f);
    k.result = results[3 * b + 2];
    blocks.push_back(k);
    // The pitch detector's own probability: all earlier blocks as they ran,
    // this one with the neutral prior.
    RuvoScoped<RuvoPitchVad, RuvoPitchVad_Free> pitch(RuvoPitchVad_Create());
    double p[3];
    for (size_t j = 0; j < blocks.size(); ++j) {
      const Block& e = blocks[j];
      const bool last = j + 1 == blocks.size();
      // Each block's three priors are the ones it ran with, except the current block's, which get
      // the neutral 0.5.
      for (double& x : p)
        x = last ? 0.5 : e.prior;
      RuvoPitchVad_Process(pitch.get(), e.gain, e.lag, e.peak, 3, p);
    }
    if (decision) {
      // On a speech decision, the detector's result must be the third pitch probability.
      EXPECT_NEAR(p[2], k.result, 1e-6) << "block " << b;
      ++speech;
    } else {
      // On noise, the result must be below half of the probability obtained with the neutral
      // prior.
      EXPECT_LT(k.result, p[2] * 0.5) << "block " << b;
      ++noise;
    }
  }
  // Over six seconds, each branch must be taken more than three times.
  EXPECT_GT(noise, 3);
  EXPECT_GT(speech, 3);
}

TEST(RuvoVadTest, SpeechScoresWellAboveThePausesAt20DbSnr) {
  std::vector<bool> speech;
  const std::vector<int16_t>& pcm = ClassicVadNoisySpeech(&speech);
  ASSERT_FALSE(pcm.empty());
  for (int mode : {1, 3}) {
    ScopedClassicVad vad(RuvoVad_Create(mode));
    const std::vector<float> p = ClassicVadRun(vad.get(), pcm, 16000, 1, 160);
    double in_speech = 0, in_pause = 0;
    int n_speech = 0, n_pause = 0;
    // The result of block b (stored on its third chunk) judges samples
    // 480 b … 480 b + 479.
    for (size_t b = 0; 3 * b + 2 < p.size(); ++b) {
      // The sample 240 into the block, its middle, decides whether the block counts as speech or
      // as pause.
      const bool s = speech[480 * b + 240];
      (s ? in_speech : in_pause) += p[3 * b + 2];
      (s ? n_speech : n_pause) += 1;
    }
    in_speech /= n_speech;
    in_pause /= n_pause;
    printf("mode %d: mean probability %.3f in speech, %.3f in pauses\n", mode, in_speech,
           in_pause);
    // The mean must be above 0.5 in speech and below 0.2 in pauses, with a gap of more than 0.4.
    EXPECT_GT(in_speech, 0.5) << mode;
    EXPECT_LT(in_pause, 0.2) << mode;
    EXPECT_GT(in_speech, in_pause + 0.4) << mode;
  }
}

}  // namespace
}  // namespace tamrel::test
