/*
 * Checks the sub-band core against the WebRTC fixed-point detector, frame by frame, in every mode
 * and at 10, 20 and 30 ms frames on one composed 16 kHz stream. It then tests the edges: rejected
 * lengths and rates, digital silence that never adapts the model, hang-over counts after bursts,
 * Init restoring the model while keeping the mode, and the log-energy helper. The stream is built
 * once and shared by the tests that use it. Each test, and each case or frame length inside one,
 * makes its own core, so no state carries between them.
 */
#include "src/vad/ruvo_subband_vad.h"

#include <stdint.h>

#include <vector>

#include "gtest/gtest.h"
#include "src/vad/ruvo_vad_test_signals.h"
#include "testing/dsp/reference_vad.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

// Every test feeds the core at this rate, so frame lengths 160, 320 and 480 are 10, 20 and 30 ms.
constexpr int kSubbandTestRate = 16000;

// Lets unique_ptr release a core through RuvoSubbandVad_Free, which ignores NULL, so a failed
// create needs no special case.
struct SubbandCoreDeleter {
  void operator()(RuvoSubbandVad* vad) const { RuvoSubbandVad_Free(vad); }
};
using ScopedSubbandVad = std::unique_ptr<RuvoSubbandVad, SubbandCoreDeleter>;

// Decisions of our core on consecutive frames of `length` samples.
std::vector<int> SubbandDecisions(RuvoSubbandVad* vad, const std::vector<int16_t>& pcm,
                                  int length) {
  std::vector<int> out;
  // Only whole frames are processed and a short tail is dropped. For example, 16000 samples at 480
  // give 33 frames, with 160 samples unused. Both helpers step the same way, so their decision
  // counts match.
  for (size_t at = 0; at + length <= pcm.size(); at += length)
    out.push_back(RuvoSubbandVad_Process(vad, pcm.data() + at, kSubbandTestRate, length));
  return out;
}

std::vector<int> ReferenceDecisions(int mode, const std::vector<int16_t>& pcm, int length) {
  VadInst* ref = WebRtcVad_Create();
  EXPECT_EQ(0, WebRtcVad_Init(ref));
  EXPECT_EQ(0, WebRtcVad_set_mode(ref, mode));  // init resets the mode
  std::vector<int> out;
  for (size_t at = 0; at + length <= pcm.size(); at += length)
    out.push_back(WebRtcVad_Process(ref, kSubbandTestRate, pcm.data() + at, length));
  WebRtcVad_Free(ref);
  return out;
}

std::vector<int16_t> SubbandSquares() {
  std::vector<int16_t> out;
  // Three one-second square waves, one per frequency, appended in this order.
  for (double f : {150.0, 1000.0, 3100.0}) {
    const std::vector<int16_t> s = ToS16(Square(kSubbandTestRate, f, 40000.0, 16000));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// One stream: silence, speech over pink noise at 20, 10 and 0 dB SNR,
// full-scale square waves, silence again.
const std::vector<int16_t>& SubbandReferenceStream() {
  // Built on first use by the lambda and never deleted, so every test sees the same samples.
  static const std::vector<int16_t>* stream = [] {
    auto* s = new std::vector<int16_t>(16000, 0);
    const std::vector<int16_t> clean = VadSpeechWithPauses(300);
    // Without speech the stream is only one second of zeros, and the size check in the reference
    // test reports it.
    if (clean.empty())
      return s;
    // The seed is bumped per SNR, so each noisy copy gets different noise.
    uint64_t seed = 7;
    for (double snr : {20.0, 10.0, 0.0}) {
      const std::vector<int16_t> noisy = VadAddPinkNoise(clean, snr, seed++);
      s->insert(s->end(), noisy.begin(), noisy.end());
    }
    const std::vector<int16_t> squares = SubbandSquares();
    s->insert(s->end(), squares.begin(), squares.end());
    s->insert(s->end(), 8000, 0);
    return s;
  }();
  return *stream;
}

class SubbandVadReferenceTest : public ::testing::TestWithParam<int> {};

TEST_P(SubbandVadReferenceTest, SameDecisionOnEveryFrameAsThePublishedDetector) {
  const int mode = GetParam();
  const std::vector<int16_t>& pcm = SubbandReferenceStream();
  // The full stream runs well past 60 seconds. Anything shorter means the speech could not be
  // made.
  ASSERT_GT(pcm.size(), 16000u * 60) << "espeak-ng or sox missing";
  for (int length : {160, 320, 480}) {
    ScopedSubbandVad vad(RuvoSubbandVad_Create(mode));
    const std::vector<int> ours = SubbandDecisions(vad.get(), pcm, length);
    const std::vector<int> ref = ReferenceDecisions(mode, pcm, length);
    // Both helpers stop at the same last whole frame, so equal sizes are expected before comparing
    // entries.
    ASSERT_EQ(ref.size(), ours.size());
    int speech = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      ASSERT_EQ(ref[i], ours[i]) << "mode " << mode << ", length " << length << ", frame " << i;
      speech += ours[i];
    }
    // Both decisions occur, so the comparison covers both model updates.
    EXPECT_GT(speech, 50);
    // At least 51 speech and 51 noise frames are required at each length.
    EXPECT_LT(speech, static_cast<int>(ours.size()) - 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SubbandVadReferenceTest, ::testing::Values(0, 1, 2, 3));

TEST(SubbandVadTest, RejectsLengthsThatAreNot10Or20Or30Ms) {
  ScopedSubbandVad vad(RuvoSubbandVad_Create(1));
  // One 30 ms buffer of loud signal, so the test shows the rejection comes from the length and not
  // from silence.
  const std::vector<int16_t> loud = ToS16(Square(kSubbandTestRate, 300.0, 20000.0, 480));
  for (int length : {479, 0, 481, 240, 80})
    EXPECT_EQ(-1, RuvoSubbandVad_Process(vad.get(), loud.data(), kSubbandTestRate, length))
        << length;
  // A rate the detector has no path for.
  EXPECT_EQ(-1, RuvoSubbandVad_Process(vad.get(), loud.data(), 96000, 960));
  // Rejected calls score nothing, so the counter stays at zero.
  EXPECT_EQ(0, RuvoSubbandVad_FrameCounter(vad.get()));
}

void ExpectInitialModel(const RuvoSubbandVad* vad) {
  // A mode-0 core serves as the baseline for any mode, which assumes the initial model does not
  // depend on the mode.
  ScopedSubbandVad fresh(RuvoSubbandVad_Create(0));
  int16_t a[4][12], b[4][12];
  RuvoSubbandVad_GetModel(vad, a[0], a[1], a[2], a[3]);
  RuvoSubbandVad_GetModel(fresh.get(), b[0], b[1], b[2], b[3]);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(b[t][i], a[t][i]) << "table " << t << " entry " << i;
}

TEST(SubbandVadTest, DigitalSilenceIsNoiseAndDoesNotAdapt) {
  ScopedSubbandVad vad(RuvoSubbandVad_Create(3));
  const std::vector<int16_t> silence(16000 * 3, 0);
  for (int length : {160, 320, 480})
    for (int d : SubbandDecisions(vad.get(), silence, length))
      EXPECT_EQ(0, d);
  // Zero-energy frames are never scored, so neither the counter nor the model moves.
  EXPECT_EQ(0, RuvoSubbandVad_FrameCounter(vad.get()));
  ExpectInitialModel(vad.get());
}

TEST(SubbandVadTest, HangOverAfterLongAndShortSpeechRunsIn30MsFramesOfMode3) {
  // Mode 3's hang-over tables are {6, 3, 2} and {9, 5, 3}: 30 ms frames take
  // the third entries.
  // The first silent frame still holds the band filters' ringing and scores
  // speech itself, lengthening the run by one before the hang-over starts.
  struct Case {
    int frames;
    int16_t over_hang;        // right after the burst
    int16_t over_hang_after;  // once the ringing frame has lengthened the run
  } cases[] = {{7, 3, 3}, {12, 3, 3}, {3, 2, 2}, {5, 2, 2}, {6, 2, 3}};
  for (const Case& c : cases) {
    ScopedSubbandVad vad(RuvoSubbandVad_Create(3));
    const std::vector<int16_t> burst =
        ToS16(Square(kSubbandTestRate, 1000.0, 40000.0, 480 * c.frames));
    for (int d : SubbandDecisions(vad.get(), burst, 480))
      ASSERT_EQ(1, d) << c.frames;
    EXPECT_EQ(c.over_hang, RuvoSubbandVad_OverHang(vad.get())) << c.frames;
    // Six silent frames are enough, as at most four of them can still be speech.
    const std::vector<int> after =
        SubbandDecisions(vad.get(), std::vector<int16_t>(480 * 6, 0), 480);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(i <= c.over_hang_after ? 1 : 0, after[i])
          << c.frames << " frames, silence frame " << i;
  }
}

TEST(SubbandVadTest, InitAfterSpeechRestoresTheModelAndKeepsTheMode) {
  const std::vector<int16_t>& pcm = SubbandReferenceStream();
  ASSERT_FALSE(pcm.empty());
  // The first eight seconds, or less if the stream is shorter: the leading silence followed by
  // speech at 20 dB SNR.
  const std::vector<int16_t> part(pcm.begin(), pcm.begin() + std::min<size_t>(pcm.size(), 16000 * 8));
  ScopedSubbandVad vad(RuvoSubbandVad_Create(3));
  // The decisions are discarded. The run only adapts the model and bumps the counter.
  SubbandDecisions(vad.get(), part, 480);
  EXPECT_GT(RuvoSubbandVad_FrameCounter(vad.get()), 0);
  RuvoSubbandVad_Init(vad.get());
  EXPECT_EQ(0, RuvoSubbandVad_FrameCounter(vad.get()));
  EXPECT_EQ(0, RuvoSubbandVad_OverHang(vad.get()));
  ExpectInitialModel(vad.get());
  // Still mode 3: the same decisions as a fresh mode-3 core and as the
  // reference in mode 3, and not those of mode 0.
  ScopedSubbandVad fresh(RuvoSubbandVad_Create(3));
  const std::vector<int> again = SubbandDecisions(vad.get(), part, 480);
  EXPECT_EQ(SubbandDecisions(fresh.get(), part, 480), again);
  EXPECT_EQ(ReferenceDecisions(3, part, 480), again);
  // This assumes modes 0 and 3 disagree on at least one frame of this part, which makes the kept
  // mode visible.
  EXPECT_NE(ReferenceDecisions(0, part, 480), again);
}

TEST(SubbandVadTest, LogOfEnergyGivesTheOffsetForZeroEnergyAndCountsTotalEnergy) {
  int16_t total = 0;
  const int16_t zeros[8] = {0};
  // With zero energy the offset is returned as it is, and total, though 10 or less, gets nothing
  // added.
  EXPECT_EQ(368, RuvoSubbandVad_LogOfEnergy(zeros, 8, 368, &total));
  EXPECT_EQ(0, total);
  // Energy 8 x 100^2 = 80000 gives 10 log10(80000) = 49.03 dB, 784 in Q4.
  const int16_t tone[8] = {100, -100, 100, -100, 100, -100, 100, -100};
  const int16_t log_energy = RuvoSubbandVad_LogOfEnergy(tone, 8, 0, &total);
  // A tolerance of 4 in Q4 is a quarter of a dB.
  EXPECT_NEAR(784, log_energy, 4);
  // Total was still 0, so the approximate energy of the tone is added.
  EXPECT_GT(total, 10);
}

}  // namespace
}  // namespace tamrel::test
