/*
 * Exercises the post-processor from creation to per-frame processing: refused shapes and
 * allocation failures, defaults and band indices, the bypass delay, which input drives each noise
 * estimator, the DCCRN mask, the activity flags and echo hold, ownership of the AI filters and the
 * slot each model version reaches, setters, reset, and allocation-free frames. Where a result is
 * not a fixed number, the test rebuilds it independently. PpShadowPower repeats the analysis
 * window and transform of one input, and reference noise estimators, minimum trackers or a voice
 * detector fed the same powers must agree with the processor's own parts frame by frame. Fakes
 * with shared probes record the calls made into AI filters the processor has taken over.
 */
#include "src/aecns/post_processor.h"

#include <math.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/post_processor_internal.h"
#include "src/aecns/post_processor_test_signals.h"
#include "src/aecns/residual_echo_estimator_internal.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_spectral_min_tracker.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedPostProcessor = RuvoScoped<RuvoPostProcessor, RuvoPostProcessor_Free>;
using ScopedPpNoise = RuvoScoped<RuvoNoiseEstimator, RuvoNoiseEstimator_Free>;
using ScopedPpTracker = RuvoScoped<RuvoSpectralMinTracker, RuvoSpectralMinTracker_Free>;
using ScopedPpVad = RuvoScoped<RuvoVad, RuvoVad_Free>;

// The transform length is 1024 at 32000 Hz and 512 otherwise, which gives 513 or 257 bins.
int PpFftSize(int rate) { return rate == 32000 ? 1024 : 512; }

// An independent copy of the analysis of one input: the last fft_size
// samples through a transform of the same shape, to the power per bin.
class PpShadowPower {
 public:
  // The window starts as fft_size zeros, so the first pushes transform each frame behind silence;
  // the transform yields size/2 + 1 bins, 257 at 512.
  PpShadowPower(int rate, int frame_size)
      : size_(PpFftSize(rate)),
        frame_(frame_size),
        buffer_(size_, 0.0f),
        fft_(RuvoRealFft_Create(size_, frame_size, 1)),
        re_(size_ / 2 + 1),
        im_(size_ / 2 + 1) {}

  // Appends a frame (limited to the 16-bit range when asked); returns the
  // powers of the window.
  const std::vector<float>& Push(const float* frame, bool limit = false) {
    // This is a sliding window: the oldest frame leaves and the new one joins the end, so the
    // buffer stays fft_size long; at 16000 Hz, 192 earlier samples precede the 320 new ones.
    buffer_.erase(buffer_.begin(), buffer_.begin() + frame_);
    for (int i = 0; i < frame_; ++i)
      buffer_.push_back(limit ? fminf(fmaxf(frame[i], -32768.0f), 32767.0f) : frame[i]);
    RuvoRealFft_Forward(fft_.get(), buffer_.data(), re_.data(), im_.data(), size_);
    power_.resize(re_.size());
    // Power per bin is re² + im², with no scaling.
    for (size_t k = 0; k < re_.size(); ++k)
      power_[k] = re_[k] * re_[k] + im_[k] * im_[k];
    // The returned reference is to a member, so it holds only until the next Push.
    return power_;
  }

 private:
  int size_;
  int frame_;
  std::vector<float> buffer_;
  RuvoScoped<RuvoRealFft, RuvoRealFft_Free> fft_;
  std::vector<float> re_, im_, power_;
};

TEST(RuvoPostProcessorTest, CreationRefusesBadShapesAndHandlesEveryAllocationFailure) {
  for (int rate : {16000, 32000}) {
    const int n = rate / 50;
    // The helper makes allocations fail and expects each failure to be handled, while the lambda
    // reports whether creation succeeded; the count it returns must exceed 20 at both rates.
    EXPECT_GT(ExpectEveryAllocationFailureHandled([rate, n] {
                RuvoPostProcessor* pp = RuvoPostProcessor_Create(n, rate, 1);
                RuvoPostProcessor_Free(pp);
                return pp != nullptr;
              }),
              20u);
  }
  struct Shape {
    int frame_size, rate;
  };
  // Rates of 48000 and 8000 are refused, and so are a zero frame and a frame of 641 samples at
  // 32000 Hz.
  for (const Shape& s : {Shape{320, 48000}, Shape{320, 8000}, Shape{0, 16000}, Shape{641, 32000}})
    EXPECT_EQ(nullptr, RuvoPostProcessor_Create(s.frame_size, s.rate, 0)) << s.frame_size << s.rate;

  // NULL is ignored everywhere.
  RuvoPostProcessor_Free(nullptr);
  RuvoPostProcessor_Reset(nullptr);
  RuvoPostProcessor_SetNlpLevel(nullptr, 3);
  RuvoPostProcessor_SetAiecModel(nullptr, "w", "g", 0);
  float value = 7.0f;
  // Getters given no processor leave their output as it was, while the activity queries return −1.
  RuvoPostProcessor_GetFarFieldThreshold(nullptr, &value);
  int on = 7;
  RuvoPostProcessor_GetComfortNoiseFloor(nullptr, &on);
  EXPECT_EQ(7.0f, value);
  EXPECT_EQ(7, on);
  EXPECT_EQ(-1, RuvoPostProcessor_GetFarEndActive(nullptr));
  EXPECT_EQ(-1, RuvoPostProcessor_GetNearEndActive(nullptr));
  EXPECT_EQ(-1, RuvoPostProcessor_GetEchoEstimateActive(nullptr));
}

TEST(RuvoPostProcessorTest, StartsWithEverythingOffAndItsBandIndices) {
  struct Case {
    int rate;
    int bins;
    std::vector<int> bands;
  };
  // The first six band indices are the same at both rates; the last two differ by one.
  const Case kCases[] = {
      {16000, 257, {4, 6, 17, 46, 65, 97, 130, 241}},
      {32000, 513, {4, 6, 17, 46, 65, 97, 129, 240}},
  };
  for (const Case& c : kCases) {
    ScopedPostProcessor pp(RuvoPostProcessor_Create(c.rate / 50, c.rate, 1));
    ASSERT_TRUE(pp);
    EXPECT_EQ(c.bins, pp->num_bins);
    EXPECT_EQ(PpFftSize(c.rate), pp->fft_size);
    EXPECT_EQ(c.bands, std::vector<int>(pp->band, pp->band + RUVO_POST_PROCESSOR_BANDS));
    // −1 marks each level and mode as unset until its setter is called; only the second noise
    // estimator starts in a mode, 2.
    EXPECT_EQ(-1, pp->nlp_level);
    EXPECT_EQ(-1, pp->ains_type);
    EXPECT_EQ(-1, pp->adaptive_ans_mode);
    EXPECT_EQ(-1, pp->aiec_version);
    EXPECT_EQ(-1, pp->noise_1->mode);
    EXPECT_EQ(2, pp->noise_2->mode);
    EXPECT_EQ(-1, pp->residual_echo->mode);
    EXPECT_EQ(1.0f, pp->aiec_score_smoothed);
    EXPECT_EQ(1073.7418f, pp->low_level);
    EXPECT_EQ(10, pp->limiter_countdown);
    // The equaliser falls from 1 at 0 Hz to 0 at half the rate.
    EXPECT_FLOAT_EQ(1.0f, pp->equaliser_curve[0]);
    EXPECT_NEAR(0.0f, pp->equaliser_curve[c.bins - 1], 0.01f);
    for (int k = 1; k < c.bins; ++k)
      EXPECT_LE(pp->equaliser_curve[k], pp->equaliser_curve[k - 1]) << k;
  }
}

TEST(RuvoPostProcessorTest, BypassReturnsTheErrorDelayedWithUnitGains) {
  for (int rate : {16000, 32000}) {
    const int n = rate / 50;
    // The output lags its input by the transform's overlap: 512 − 320 = 192 samples at 16000 Hz,
    // and 1024 − 640 = 384 at 32000 Hz.
    const int delay = PpFftSize(rate) - n;
    ScopedPostProcessor pp(RuvoPostProcessor_Create(n, rate, 0));
    const int frames = 30;
    PpSignals s = PpNoiseSignals(n, frames, 5);
    std::vector<float> out(s.error.size());
    for (int f = 0; f < frames; ++f) {
      // The output may take the place of an input.
      std::vector<float> error(s.error.begin() + f * n, s.error.begin() + (f + 1) * n);
      const size_t at = static_cast<size_t>(f) * n;
      RuvoPostProcessor_Process(pp.get(), &s.near[at], error.data(), &s.far[at], &s.echo[at],
                                error.data(), n);
      std::copy(error.begin(), error.end(), out.begin() + at);
    }
    float worst = 0.0f;
    // Past the first delay samples, each output sample must match the error that many samples
    // earlier.
    for (size_t i = delay; i < out.size(); ++i)
      worst = fmaxf(worst, fabsf(out[i] - s.error[i - delay]));
    EXPECT_LT(worst, 0.01f) << rate;
    // The first delay samples come out of the zeroed buffer, so they stay near zero.
    for (size_t i = 0; i < static_cast<size_t>(delay); ++i)
      ASSERT_NEAR(0.0f, out[i], 0.01f) << i;
    // Type 0 leaves every final gain at exactly 1.
    for (int k = 0; k < pp->num_bins; ++k)
      ASSERT_EQ(1.0f, pp->final_gain[k]) << k;
  }
}

TEST(RuvoPostProcessorTest, NoiseFollowsTheMicrophoneBehindTypeOneAndTheErrorOtherwise) {
  const int rate = 16000, n = 320, frames = 80;
  // Speech-like microphone over an error signal of its own.
  SignalRandom random(11);
  // Speech-like signal replaces the microphone so that the voice detector gives varying
  // probabilities, while the error stays noise.
  PpSignals s = PpNoiseSignals(n, frames, 12);
  s.near = SpeechLike(random, rate, s.near.size(), -26.0);
  for (int type : {0, 1, 2}) {
    ScopedPostProcessor pp(RuvoPostProcessor_Create(n, rate, type));
    // Noise suppression level 0 puts the first estimator in mode 0, matched by ref1; ref2 matches
    // the second estimator's starting mode, 2.
    RuvoPostProcessor_SetNsLevel(pp.get(), 0);
    ScopedPpNoise ref1(RuvoNoiseEstimator_Create(rate, 257, n));
    ScopedPpNoise ref2(RuvoNoiseEstimator_Create(rate, 257, n));
    RuvoNoiseEstimator_SetMode(ref1.get(), 0);
    RuvoNoiseEstimator_SetMode(ref2.get(), 2);
    ScopedPpVad vad(RuvoVad_Create(3));
    // Both shadow windows are pushed on every frame for every type, so whichever one a type reads
    // holds the same history as the processor's.
    PpShadowPower near_power(rate, n), error_power(rate, n);
    std::vector<float> out(n), noise(257);
    std::vector<int16_t> pcm(n);
    for (int f = 0; f < frames; ++f) {
      const float* near = &s.near[static_cast<size_t>(f) * n];
      const std::vector<float>& pd = near_power.Push(near);
      const std::vector<float>& pe = error_power.Push(&s.error[static_cast<size_t>(f) * n]);
      // The voice detector takes 16-bit samples; the speech probability is the mean of its results
      // over the two halves of the frame.
      RuvoMath_FloatToS16(pcm.data(), near, n, 1.0f);
      const float p = (RuvoVad_Process(vad.get(), pcm.data(), rate, 1, n / 2) +
                       RuvoVad_Process(vad.get(), pcm.data() + n / 2, rate, 1, n / 2)) /
                      2.0f;
      for (RuvoNoiseEstimator* ref : {ref1.get(), ref2.get()}) {
        RuvoNoiseEstimator_SetSpeechProbability(ref, p);
        // Type 1 feeds both references the microphone power and the other types feed them the
        // error power, so agreement shows which input each type uses.
        RuvoNoiseEstimator_Process(ref, type == 1 ? pd.data() : pe.data(), noise.data());
      }
      PpRunFrame(pp.get(), s, f, n, out.data());
      // Both of the processor's estimators must receive the same probability, bit for bit.
      ASSERT_EQ(p, pp->noise_1->speech_probability) << f;
      ASSERT_EQ(p, pp->noise_2->speech_probability) << f;
    }
    // The reference must move off its floor, or matching outputs would prove little.
    EXPECT_GT(ref1->level_db, -90.0f);
    for (int k = 0; k < 257; ++k) {
      // Agreement is relative, within 1e-5 of each reference bin.
      ASSERT_NEAR(ref1->noise_output[k], pp->noise_1->noise_output[k],
                  1e-5f * ref1->noise_output[k])
          << "type " << type << " bin " << k;
      ASSERT_NEAR(ref2->noise_output[k], pp->noise_2->noise_output[k],
                  1e-5f * ref2->noise_output[k])
          << "type " << type << " bin " << k;
    }
  }
}

TEST(RuvoPostProcessorTest, DccrnMaskFollowsTheAinsTypeTheAdaptiveModeAndStandby) {
  struct Case {
    int ains_type, adaptive_mode, standby;
    bool runs, applied;
  };
  // runs says whether the fake's Process is called on every frame; applied says whether its mask
  // caps the final gains.
  const Case kCases[] = {
      {5, -1, 0, true, true},    // DCCRN noise suppression
      {6, 0, 0, true, false},    // run for its readings only
      {6, -1, 0, false, false},  // another suppressor
      {5, -1, 1, false, false},  // standby keeps it idle
  };
  const int rate = 16000, n = 320, frames = 12;
  const PpSignals s = PpNoiseSignals(n, frames, 21);
  ScopedRuvoLogCapture log;
  for (const Case& c : kCases) {
    ScopedPostProcessor pp(RuvoPostProcessor_Create(n, rate, 0));
    // The twin has no DCCRN filter set, so its final gains are the baseline the mask is compared
    // with.
    ScopedPostProcessor twin(RuvoPostProcessor_Create(n, rate, 0));
    auto probe = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAinsDccrn);
    // The fake's mask is 0.5; where it is applied, each final gain becomes the smaller of 0.5 and
    // the twin's gain.
    probe->set_gains({0.5f});
    RuvoPostProcessor_SetDccrnFilter(pp.get(), MakeFakeAinsDccrnFilter(probe).release());
    for (RuvoPostProcessor* p : {pp.get(), twin.get()}) {
      // No residual echo estimate, so that the gains leave room for the mask.
      RuvoPostProcessor_SetAinsType(p, c.ains_type);
      RuvoPostProcessor_SetAdaptiveAnsMode(p, c.adaptive_mode);
      RuvoPostProcessor_SetStandby(p, c.standby);
    }
    std::vector<float> out(n);
    for (int f = 0; f < frames; ++f) {
      PpRunFrame(pp.get(), s, f, n, out.data());
      PpRunFrame(twin.get(), s, f, n, out.data());
    }
    SCOPED_TRACE(testing::Message() << "type " << c.ains_type << " mode " << c.adaptive_mode
                                    << " standby " << c.standby);
    EXPECT_EQ(c.runs ? frames : 0, probe->CallCount("Process"));
    // The filter is enabled while it runs and also in standby, though standby makes no Process
    // calls.
    EXPECT_EQ(c.runs || c.standby ? 1 : 0, probe->enabled());
    bool mask_matters = false;
    for (int k = 0; k < 257; ++k) {
      const float expected = c.applied ? fminf(0.5f, twin->final_gain[k]) : twin->final_gain[k];
      ASSERT_EQ(expected, pp->final_gain[k]) << k;
      // Some baseline gain must exceed 0.5, or capping by the mask would be invisible.
      mask_matters |= twin->final_gain[k] > 0.5f;
    }
    EXPECT_TRUE(mask_matters);
  }
}

TEST(RuvoPostProcessorTest, ActivityFollowsTheTrackersAndTheEchoHoldLastsFiftyFrames) {
  const int rate = 16000, n = 320, frames = 250;
  PpSignals s = PpNoiseSignals(n, frames, 31);
  // Echo-estimate bursts out of quiet spells.
  for (int f = 0; f < frames; ++f) {
    // The echo estimate is cut by 60 dB except in frames 60 to 69 of each hundred, which gives
    // bursts at frames 60 and 160 within the 250 frames.
    if (f % 100 < 60 || f % 100 >= 70) {
      for (int i = 0; i < n; ++i)
        s.echo[static_cast<size_t>(f) * n + i] *= 0.001f;
    }
  }
  ScopedPostProcessor pp(RuvoPostProcessor_Create(n, rate, 1));
  RuvoPostProcessor_SetNlpLevel(pp.get(), 0);
  // Shadow powers and trackers rebuild the processor's three activity scores; only the echo window
  // is clamped to the 16-bit range.
  PpShadowPower echo_power(rate, n), far_power(rate, n), near_power(rate, n);
  ScopedPpTracker echo_tracker(RuvoSpectralMinTracker_Create(257));
  ScopedPpTracker far_tracker(RuvoSpectralMinTracker_Create(257));
  ScopedPpTracker near_tracker(RuvoSpectralMinTracker_Create(257));
  std::vector<float> out(n);
  // last_high starts far in the past, so no hold is expected before the first burst.
  int last_high = -1000, releases = 0, longest_hold = 0;
  for (int f = 0; f < frames; ++f) {
    const size_t at = static_cast<size_t>(f) * n;
    const float r1 = RuvoSpectralMinTracker_UpdateHard(echo_tracker.get(),
                                                       echo_power.Push(&s.echo[at], true).data(), 257);
    const float r2 =
        RuvoSpectralMinTracker_UpdateHard(far_tracker.get(), far_power.Push(&s.far[at]).data(), 257);
    const float r3 = RuvoSpectralMinTracker_UpdateHard(near_tracker.get(),
                                                       near_power.Push(&s.near[at]).data(), 257);
    PpRunFrame(pp.get(), s, f, n, out.data());
    // Each flag is 1 exactly when its tracker's score is above 0.3.
    ASSERT_EQ(static_cast<int>(r1 > 0.3f), RuvoPostProcessor_GetEchoEstimateActive(pp.get())) << f;
    ASSERT_EQ(static_cast<int>(r2 > 0.3f), RuvoPostProcessor_GetFarEndActive(pp.get())) << f;
    ASSERT_EQ(static_cast<int>(r3 > 0.3f), RuvoPostProcessor_GetNearEndActive(pp.get())) << f;
    // A score of at least 0.5 starts the hold or renews it.
    if (r1 >= 0.5f)
      last_high = f;
    // Held through the 50 frames after the last high score, clear on the 51st.
    const int since = f - last_high;
    ASSERT_EQ(since <= 50 ? 1 : 0, pp->echo_hold) << "frame " << f << " since " << since;
    if (since == 51)
      ++releases;
    if (since <= 50 && since > longest_hold)
      longest_hold = since;
  }
  // Each burst ends in one release within the 250 frames, and some hold runs its full 50 frames.
  EXPECT_EQ(2, releases);
  EXPECT_EQ(50, longest_hold);
}

// The probe is shared with the fake, so its calls and its destruction stay observable after the
// processor takes the filter.
struct PpFakeAiec {
  std::shared_ptr<FakeAiFilterProbe> probe;
  void* filter;
};

PpFakeAiec PpMakeFakeAiec() {
  auto probe = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAiec);
  // The raw pointer is handed over; once set, the filter is destroyed by the processor, as the
  // counts below show.
  return {probe, MakeFakeAiecFilter(probe).release()};
}

TEST(RuvoPostProcessorTest, AiecSlotsKeepTheirFilterUntilANewOneAndVersionsPickTheirSlot) {
  ScopedPostProcessor pp(RuvoPostProcessor_Create(320, 16000, 1));
  std::vector<PpFakeAiec> fakes;
  for (int slot = 0; slot < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++slot) {
    fakes.push_back(PpMakeFakeAiec());
    RuvoPostProcessor_SetAiecFilter(pp.get(), static_cast<RuvoPostProcessorAiecSlot>(slot),
                                    fakes.back().filter);
  }
  // The held filter or none changes nothing; a new one replaces it.
  RuvoPostProcessor_SetAiecFilter(pp.get(), RUVO_POST_PROCESSOR_AIEC_60M_AMDF, fakes[0].filter);
  RuvoPostProcessor_SetAiecFilter(pp.get(), RUVO_POST_PROCESSOR_AIEC_60M_AMDF, nullptr);
  RuvoPostProcessor_SetAiecFilter(pp.get(), static_cast<RuvoPostProcessorAiecSlot>(7),
                                  fakes[0].filter);
  EXPECT_EQ(0, fakes[0].probe->destroyed_count());
  PpFakeAiec replacement = PpMakeFakeAiec();
  RuvoPostProcessor_SetAiecFilter(pp.get(), RUVO_POST_PROCESSOR_AIEC_60M_AMDF,
                                  replacement.filter);
  // Only the replaced filter is destroyed, and only once.
  EXPECT_EQ(1, fakes[0].probe->destroyed_count());
  // The replacement takes the old entry's place, so the checks below and at the end follow the
  // filter now held.
  fakes[0] = replacement;

  // Versions 0 to 8 map to slots, and two pairs share one: 2 and 4 use the 95M_MDF slot, 7 and 8
  // the 140M_MDF slot.
  const RuvoPostProcessorAiecSlot kSlotOfVersion[] = {
      RUVO_POST_PROCESSOR_AIEC_95M_AMDF, RUVO_POST_PROCESSOR_AIEC_60M_AMDF,
      RUVO_POST_PROCESSOR_AIEC_95M_MDF,  RUVO_POST_PROCESSOR_AIEC_105M_MDF,
      RUVO_POST_PROCESSOR_AIEC_95M_MDF,  RUVO_POST_PROCESSOR_AIEC_80M_SMDF,
      RUVO_POST_PROCESSOR_AIEC_80M_MDF,  RUVO_POST_PROCESSOR_AIEC_140M_MDF,
      RUVO_POST_PROCESSOR_AIEC_140M_MDF,
  };
  // Version 9 is past the table: aiec_version still records it, but no slot receives a model.
  for (int version = 0; version <= 9; ++version) {
    // Calls are cleared first, so each version's check sees only the calls that version caused.
    for (PpFakeAiec& f : fakes)
      f.probe->ClearCalls();
    const std::string weights = "weights" + std::to_string(version);
    RuvoPostProcessor_SetAiecModel(pp.get(), weights.c_str(), "graph", version);
    EXPECT_EQ(version, pp->aiec_version);
    for (int slot = 0; slot < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++slot) {
      const std::vector<FakeAiFilterCall> calls = fakes[slot].probe->calls();
      if (version <= 8 && slot == kSlotOfVersion[version]) {
        ASSERT_EQ(1u, calls.size()) << version;
        EXPECT_EQ("SetModelFilePath", calls[0].operation);
        // The model path call passes the weights file first and the graph file second.
        EXPECT_EQ((std::vector<std::string>{weights, "graph"}), calls[0].texts);
      } else {
        EXPECT_TRUE(calls.empty()) << "version " << version << " slot " << slot;
      }
    }
  }

  // Only NLP level 3 enables the models; the residual echo estimator runs in
  // mode 1 there, else in the level's own mode.
  for (int level : {3, 2, -1, 3, 0}) {
    // Levels are revisited, 3 after −1 and 0 after 3, so enabling and disabling are both checked
    // from each state.
    RuvoPostProcessor_SetNlpLevel(pp.get(), level);
    EXPECT_EQ(level, pp->nlp_level);
    EXPECT_EQ(level == 3 ? 1 : level, pp->residual_echo->mode);
    for (PpFakeAiec& f : fakes)
      EXPECT_EQ(level == 3 ? 1 : 0, f.probe->enabled()) << level;
  }

  // The DCCRN slot follows the same rule.
  auto dccrn = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAinsDccrn);
  void* dccrn_filter = MakeFakeAinsDccrnFilter(dccrn).release();
  RuvoPostProcessor_SetDccrnFilter(pp.get(), dccrn_filter);
  // Setting the held DCCRN filter again, or null, keeps it; only a different filter destroys the
  // old one.
  RuvoPostProcessor_SetDccrnFilter(pp.get(), dccrn_filter);
  RuvoPostProcessor_SetDccrnFilter(pp.get(), nullptr);
  EXPECT_EQ(0, dccrn->destroyed_count());
  auto dccrn_next = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAinsDccrn);
  RuvoPostProcessor_SetDccrnFilter(pp.get(), MakeFakeAinsDccrnFilter(dccrn_next).release());
  EXPECT_EQ(1, dccrn->destroyed_count());

  // Freeing the processor destroys each filter it holds exactly once, the replacements included.
  pp.reset();
  for (PpFakeAiec& f : fakes)
    EXPECT_EQ(1, f.probe->destroyed_count());
  EXPECT_EQ(1, dccrn_next->destroyed_count());
}

TEST(RuvoPostProcessorTest, SettersReachTheirPartsAndResetKeepsTheConfiguration) {
  // Type 2 runs at 32000 Hz, with a fake DCCRN filter set so that its setters have a target.
  ScopedPostProcessor pp(RuvoPostProcessor_Create(640, 32000, 2));
  auto dccrn = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAinsDccrn);
  RuvoPostProcessor_SetDccrnFilter(pp.get(), MakeFakeAinsDccrnFilter(dccrn).release());

  RuvoPostProcessor_SetNsLevel(pp.get(), 0);
  RuvoPostProcessor_SetJitter(pp.get(), 1);
  RuvoPostProcessor_SetEarlyPhase(pp.get(), 1);
  RuvoPostProcessor_SetMusicProbability(pp.get(), 0.25f);
  RuvoPostProcessor_SetOutputNoiseLevel(pp.get(), -33.0f);
  RuvoPostProcessor_SetWeakSuppress(pp.get(), 1);
  RuvoPostProcessor_SetFarFieldThreshold(pp.get(), 0.75f);
  RuvoPostProcessor_SetDccrnModel(pp.get(), "dccrn.bin", "dccrn.param");
  RuvoPostProcessor_SetComfortNoiseFloor(pp.get(), 1);
  RuvoPostProcessor_SetConvergenceMute(pp.get(), 1);
  RuvoPostProcessor_SetAinsType(pp.get(), 5);
  RuvoPostProcessor_SetAdaptiveAnsMode(pp.get(), 0);
  RuvoPostProcessor_SetStandby(pp.get(), 1);

  // Noise suppression level 0 changes only the first estimator's mode and sets each gain stage's
  // noise floor to its first gain floor.
  EXPECT_EQ(0, pp->noise_1->mode);
  EXPECT_EQ(2, pp->noise_2->mode);
  EXPECT_EQ(pp->main_gain->gain_floors[0], pp->main_gain->noise_floor);
  EXPECT_EQ(pp->noise_gain->gain_floors[0], pp->noise_gain->noise_floor);
  EXPECT_EQ(1, pp->residual_echo->jitter);
  EXPECT_EQ(1, pp->residual_echo->early_phase);
  EXPECT_EQ(0.25f, pp->noise_1->music_probability);
  // The music probability and the output noise level both land in the first noise estimator.
  EXPECT_EQ(-33.0f, pp->noise_1->detection_level);
  // Weak suppression is passed on to the DCCRN filter.
  EXPECT_EQ(1, dccrn->weak_suppress());
  float threshold = 0.0f;
  RuvoPostProcessor_GetFarFieldThreshold(pp.get(), &threshold);
  EXPECT_EQ(0.75f, threshold);
  const std::vector<FakeAiFilterCall> calls = dccrn->calls();
  bool model_set = false;
  // The last model-path call decides, so a later call with other paths would fail the check.
  for (const FakeAiFilterCall& call : calls) {
    if (call.operation == "SetModelFilePath")
      model_set = call.texts == std::vector<std::string>{"dccrn.bin", "dccrn.param"};
  }
  EXPECT_TRUE(model_set);

  // A frame moves the state; reset clears it and keeps the configuration.
  const PpSignals s = PpNoiseSignals(640, 2, 41);
  std::vector<float> out(640);
  // One frame moves the counters and buffers away from their reset values.
  PpRunFrame(pp.get(), s, 0, 640, out.data());
  EXPECT_EQ(1, pp->frame_count);
  RuvoPostProcessor_Reset(pp.get());
  EXPECT_EQ(0, pp->frame_count);
  EXPECT_EQ(0.0f, pp->error_energy);
  // The last entry of the 1024-long near buffer used at 32000 Hz is zero again.
  EXPECT_EQ(0.0f, pp->near_buffer.data[1023]);
  // The final gains return to 1.
  EXPECT_EQ(1.0f, pp->final_gain[100]);
  int floor = 0;
  RuvoPostProcessor_GetComfortNoiseFloor(pp.get(), &floor);
  // Every setting made before the frame survives the reset.
  EXPECT_EQ(1, floor);
  EXPECT_EQ(1, pp->convergence_mute);
  EXPECT_EQ(1, pp->jitter);
  EXPECT_EQ(1, pp->weak_suppress);
  EXPECT_EQ(5, pp->ains_type);
  EXPECT_EQ(0, pp->adaptive_ans_mode);
  EXPECT_EQ(1, pp->standby);
  EXPECT_EQ(0, pp->noise_1->mode);
}

TEST(RuvoPostProcessorTest, FramesAllocateNothingAndOtherLengthsAreIgnored) {
  for (int rate : {16000, 32000}) {
    const int n = rate / 50;
    ScopedPostProcessor pp(RuvoPostProcessor_Create(n, rate, 1));
    // Nonzero NLP and noise suppression levels make the frames run with suppression configured.
    RuvoPostProcessor_SetNlpLevel(pp.get(), 2);
    RuvoPostProcessor_SetNsLevel(pp.get(), 1);
    const PpSignals s = PpNoiseSignals(n, 20, 51);
    std::vector<float> out(n, 3.0f);
    // The first frame runs before the counting starts; only the nineteen after it must allocate
    // nothing.
    PpRunFrame(pp.get(), s, 0, n, out.data());
    EXPECT_EQ(0u, RuvoAllocationsDuring([&] {
                for (int f = 1; f < 20; ++f)
                  PpRunFrame(pp.get(), s, f, n, out.data());
              }));
    // out holds the last frame, and every sample in it must be finite.
    for (float v : out)
      ASSERT_TRUE(isfinite(v));
    std::vector<float> untouched(n + 1, 3.0f);
    // A length of n + 1 is not the frame size: the call writes no output and counts no frame, so
    // frame_count stays at 20.
    RuvoPostProcessor_Process(pp.get(), s.near.data(), s.error.data(), s.far.data(),
                              s.echo.data(), untouched.data(), n + 1);
    EXPECT_EQ(20, pp->frame_count);
    EXPECT_EQ(std::vector<float>(n + 1, 3.0f), untouched);
  }
}

}  // namespace
}  // namespace tamrel::test
