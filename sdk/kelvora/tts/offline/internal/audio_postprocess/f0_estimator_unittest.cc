// The F0 estimator end to end: the refinement's sizes and acceptance, the
// candidate lists' pruning, the contour of harmonic signals, glides and
// silence, and espeak-ng speech against SPTK's RAPT tracker.
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_estimator.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_contour.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_refinement.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"
#include "testing/dsp/spoken_sentence.h"

namespace tamrel::kelvora::tts {
namespace {

// Ten harmonics (below Nyquist) with amplitudes 1/k of an F0 gliding
// linearly from f_begin to f_end over the signal.
std::vector<double> Glide(double f_begin, double f_end, int32_t fs, size_t count) {
  std::vector<double> x(count, 0.0);
  const double duration = static_cast<double>(count) / fs;
  for (size_t t = 0; t < count; ++t) {
    const double time = static_cast<double>(t) / fs;
    const double cycles = f_begin * time + (f_end - f_begin) * time * time / (2.0 * duration);
    const double f = f_begin + (f_end - f_begin) * time / duration;
    for (int k = 1; k <= 10 && k * f < fs / 2.0; ++k)
      x[t] += 0.1 / k * std::sin(2.0 * M_PI * k * cycles + 0.3 * k);
  }
  return x;
}

std::vector<double> Scaled(const std::vector<int16_t>& pcm) {
  std::vector<double> x(pcm.size());
  for (size_t k = 0; k < pcm.size(); ++k)
    x[k] = pcm[k] / 32768.0;
  return x;
}

TEST(F0EstimatorTest, RefinementSizesAndAcceptance) {
  struct SizeCase {
    double fa;
    double f;
    F0RefinementSizes sizes;
  };
  const SizeCase kSizes[] = {
      {8000, 200, {61, 123, 256, 6}},
      {8000, 71, {170, 341, 1024, 6}},
      {7350, 800, {14, 29, 64, 4}},
      {8000, 1000, {13, 27, 64, 4}},
  };
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(testing::Message() << c.fa << " " << c.f);
    const F0RefinementSizes sizes = F0RefinementSizesFor(c.fa, c.f);
    EXPECT_EQ(sizes.half, c.sizes.half);
    EXPECT_EQ(sizes.window, c.sizes.window);
    EXPECT_EQ(sizes.fft_size, c.sizes.fft_size);
    EXPECT_EQ(sizes.harmonics, c.sizes.harmonics);
  }

  struct AcceptCase {
    double refined;
    double score;
    F0Score result;
  };
  const AcceptCase kAccept[] = {
      {70.9, 10.0, {}},         {71.0, 10.0, {71.0, 10.0}}, {800.0, 3.0, {800.0, 3.0}},
      {800.1, 3.0, {}},         {200.0, 2.5, {200.0, 2.5}}, {200.0, 2.4999, {}},
      {NAN, 10.0, {}},          {200.0, NAN, {}},
  };
  for (const AcceptCase& c : kAccept) {
    SCOPED_TRACE(testing::Message() << c.refined << " " << c.score);
    EXPECT_EQ(AcceptRefinedF0(c.refined, c.score, 71.0, 800.0), c.result);
  }

  // A 200 Hz harmonic signal at the decimated rate: the candidate is
  // refined to its F0, plans are made once per size, and a candidate whose
  // harmonics disagree scores too low.
  const std::vector<double> y = Glide(200, 200, 8000, 4000);
  F0CandidateRefiner refiner(y, 8000, 71, 800);
  for (double f : {195.0, 200.0, 205.0}) {
    const F0Score refined = refiner.Refine(f, 0.25);
    EXPECT_NEAR(refined.f0, 200.0, 0.5) << f;
    EXPECT_GT(refined.score, 2.5) << f;
  }
  EXPECT_EQ(refiner.PlanCount(), 1u);
  EXPECT_EQ(refiner.Refine(0.0, 0.25), F0Score{});
  refiner.Refine(71.0, 0.25);
  EXPECT_EQ(refiner.PlanCount(), 2u);
}

TEST(F0EstimatorTest, CandidateListsArePrunedAgainstTheirUnchangedNeighbours) {
  // Frame 1 (95.2) is 5.04 % from frame 2's 100 and falls; frame 2 is
  // 4.8 % from frame 1's 95.2 as it stood before the step and stays. The
  // end frames are never pruned; rejected entries keep their place.
  F0RefinedLists lists = {
      {{300.0, 5.0}}, {{95.2, 4.0}}, {{100.0, 3.0}, {400.0, 9.0}, {}}, {}, {{250.0, 1.0}}};
  RemoveUnsupportedF0Candidates(&lists);
  const F0RefinedLists expected = {
      {{300.0, 5.0}}, {{}}, {{100.0, 3.0}, {}, {}}, {}, {{250.0, 1.0}}};
  EXPECT_EQ(lists, expected);

  const F0RefinedLists scored = {
      {}, {{}}, {{100.0, 3.0}, {120.0, 3.0}}, {{100.0, 2.0}, {130.0, 4.0}, {90.0, 1.0}}};
  EXPECT_EQ(BaseF0Contour(scored), (std::vector<double>{0, 0, 100, 130}));
}

TEST(F0EstimatorTest, HarmonicSignalsAndGlidesKeepTheirF0) {
  struct Case {
    double f_begin;
    double f_end;
  };
  const Case kCases[] = {{120, 120}, {200, 200}, {300, 300}, {150, 250}};
  for (int32_t fs : {16000, 22050}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << fs << " " << c.f_begin << " → " << c.f_end);
      const size_t count = static_cast<size_t>(fs) * 3 / 4 + 1;
      const double duration = static_cast<double>(count) / fs;
      VocoderAnalysis analysis;
      ASSERT_TRUE(EstimateF0(Glide(c.f_begin, c.f_end, fs, count), fs, &analysis, 5.0, 71, 800));
      // Just over 750 ms: 151 frames; the interior leaves 40 ms at each end.
      ASSERT_EQ(analysis.f0.size(), 151u);
      for (size_t i = 8; i + 8 < analysis.f0.size(); ++i) {
        const double truth = c.f_begin + (c.f_end - c.f_begin) * (i * 0.005) / duration;
        EXPECT_NEAR(analysis.f0[i], truth, 0.01 * truth) << i;
      }
    }
  }
}

TEST(F0EstimatorTest, SilenceIsUnvoicedAndBadArgumentsLeaveTheAnalysis) {
  VocoderAnalysis analysis;
  ASSERT_TRUE(EstimateF0(std::vector<double>(8000, 0.0), 16000, &analysis, 5.0, 71, 800));
  EXPECT_EQ(analysis.f0, std::vector<double>(101, 0.0));

  struct Case {
    size_t n;
    int32_t fs;
    double period;
    double floor;
    double ceil;
  };
  const Case kCases[] = {{0, 16000, 5, 71, 800},    {9, 16000, 5, 71, 800},
                         {800, 0, 5, 71, 800},      {800, 16000, 0, 71, 800},
                         {800, 16000, -5, 71, 800}, {800, 16000, NAN, 71, 800},
                         {800, 16000, 5, 0, 800},   {800, 16000, 5, 100, 100}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.fs << " " << c.period << " " << c.floor
                                    << " " << c.ceil);
    VocoderAnalysis kept;
    kept.f0 = {7.0};
    EXPECT_FALSE(EstimateF0(Glide(200, 200, 16000, c.n), c.fs, &kept, c.period, c.floor, c.ceil));
    EXPECT_EQ(kept.f0, std::vector<double>{7.0});
  }
  EXPECT_FALSE(EstimateF0(std::vector<double>(800, 0.1), 16000, nullptr, 5, 71, 800));
}

TEST(F0EstimatorTest, SpeechAgreesWithRaptAndRunsRepeatExactly) {
  // A male and a female voice; espeak-ng's breathier female variants fill
  // their pauses with faint periodic breath, which this estimator (no energy
  // gate) calls voiced and RAPT does not.
  const char* kText =
      "The quick brown fox jumps over the lazy dog, and then it runs away into the woods.";
  // The tracker itself: a 200 Hz square wave is 200 Hz in every frame but
  // the last, whose window runs past the signal.
  std::vector<int16_t> square(16000);
  for (size_t k = 0; k < square.size(); ++k)
    square[k] = std::sin(2.0 * M_PI * 200.0 * k / 16000 + 0.1) >= 0 ? 8000 : -8000;
  const std::vector<double> square_f0 = test::SptkPitch(square);
  ASSERT_EQ(square_f0.size(), 200u) << "sptk failed";
  for (size_t i = 0; i + 1 < square_f0.size(); ++i)
    ASSERT_NEAR(square_f0[i], 200.0, 1.0) << i;

  for (const char* voice : {"en+m3", "en+f1"}) {
    SCOPED_TRACE(voice);
    const std::vector<int16_t> pcm = tamrel::test::SpokenSentence(kText, 16000, 1, voice);
    ASSERT_GT(pcm.size(), 16000u) << "espeak-ng or sox failed";
    const std::vector<double> reference = test::SptkPitch(pcm);
    ASSERT_GT(reference.size(), 100u) << "sptk failed";

    VocoderAnalysis analysis;
    ASSERT_TRUE(EstimateF0(Scaled(pcm), 16000, &analysis, 5.0, 71, 800));
    size_t both = 0;
    size_t close = 0;
    size_t same_voicing = 0;
    const size_t frames = std::min(analysis.f0.size(), reference.size());
    for (size_t i = 0; i < frames; ++i) {
      const bool ours = analysis.f0[i] > 0.0;
      const bool theirs = reference[i] > 0.0;
      same_voicing += ours == theirs;
      if (ours && theirs) {
        ++both;
        close += std::fabs(analysis.f0[i] - reference[i]) <= 0.03 * reference[i];
      }
    }
    ASSERT_GT(both, 50u);
    EXPECT_GE(static_cast<double>(close) / both, 0.90) << close << " of " << both;
    EXPECT_GE(static_cast<double>(same_voicing) / frames, 0.85) << same_voicing << " of " << frames;

    VocoderAnalysis again;
    ASSERT_TRUE(EstimateF0(Scaled(pcm), 16000, &again, 5.0, 71, 800));
    EXPECT_EQ(again.f0, analysis.f0);
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
