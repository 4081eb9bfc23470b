// The second half of the post-processor's frame: from the analysis' gains to
// the suppressed error spectrum that the resynthesis turns back into samples.
// The main gain G1 is first shaped by the NLP level and muted while the echo
// canceller converges; then either the classic path (G1 and the DCCRN mask,
// a bandwidth limiter while echo is held, an equaliser while the far end
// talks, a comfort-noise floor) or the AI path (an AI echo-cancellation mask
// and score mixed with G1, the mask and a noise-only gain) sets the final gain.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "src/aecns/post_processor_internal.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_min_max.h"

namespace {

// The upper bands follow the mean low-band gain when that is low and the
// residual echo estimator sees little echo.
constexpr float kQuietEchoScore = 0.5f;
constexpr float kLowMeanGain = 0.3f;
constexpr float kEchoTrackerActive = 0.3f;
// Level 2: a suppressed speech band, and gains below −15 dB pushed to −70 dB.
constexpr float kSuppressedGain = 0.31f;
constexpr float kQuietUpperGain = 0.1f;
constexpr float kMinus15Db = 0.1778f;
constexpr float kMinus70Db = 0.00031622776f;
// Loud low bands pull the low-level tracker down slowly, quieter ones fast.
constexpr float kLoudLowLevel = 107374.18f;
constexpr float kLoudLowFall = 0.02f;
constexpr float kLowFall = 0.2f;
constexpr float kHighLevelKeep = 0.8f;
constexpr float kHighLevelNew = 0.2f;
constexpr float kHighOverLow = 4.0f;

// The bandwidth limiter looks at 0 … 8 kHz at both rates in 16 groups of 16
// bins (31.25 Hz each).
constexpr int kLimiterGroups = 16;
constexpr int kLimiterGroupBins = 16;
constexpr int kLimiterBins = kLimiterGroups * kLimiterGroupBins;
constexpr float kLimiterGuard = 1e-10f;
constexpr int kLimiterCountdown = 10;
constexpr int kLimiterMaxSpan = 160;
constexpr int kLimiterMaxCutoff = 254;

// The equaliser runs while the error's top bins carry power, and for ten
// far-active frames after.
constexpr float kEqualiserPower = 1000.0f;
constexpr int kEqualiserHoldFrames = 9;

// The AI score falls by 0.1 / 0.9 smoothing and rises at once.
constexpr float kAiecScoreNew = 0.1f;
constexpr float kAiecScoreKeep = 0.9f;

void CapGains(float* x, int from, int to, float cap) {
  for (int k = from; k < to; ++k)
    x[k] = RuvoMath_MinF(x[k], cap);
}

// The element of rank count / 2 of x[0 … count − 1].
float GainMedian(RuvoPostProcessor* pp, const float* x, int count) {
  return RuvoMath_KthSmallest(pp->select_scratch, x, count, count / 2);
}

// NLP level 2: caps for a suppressed speech band under quiet upper bands, a
// −70 dB floor under −15 dB above 1 kHz, and a low-band cap while the upper
// bands are loud against the low bands.
void ApplyLevelTwoRules(RuvoPostProcessor* pp, const RuvoPostProcessorFrame* f) {
  float* g = f->gain;
  const int bins = pp->num_bins;
  const int b300 = pp->band[RUVO_POST_PROCESSOR_B300];
  const int b1000 = pp->band[RUVO_POST_PROCESSOR_B1000];
  const int b2800 = pp->band[RUVO_POST_PROCESSOR_B2800];
  const int b6000 = pp->band[RUVO_POST_PROCESSOR_B6000];
  const int b8000 = pp->band[RUVO_POST_PROCESSOR_B8000];

  int suppressed = 0;
  for (int k = b300; k < b1000; ++k)
    suppressed += g[k] < kSuppressedGain;
  if (suppressed >= (b1000 - b300) - 2) {
    // Starts at B2800 over B8000 − B6000 values, as the tuning was made.
    const int count = b8000 - b6000;
    if (RuvoMath_KthSmallest(pp->select_scratch, g + b2800, count, count / 2) < kQuietUpperGain)
      CapGains(g, 0, b8000, GainMedian(pp, g + b300, b2800 - b300));
  }

  for (int k = b1000; k < bins; ++k) {
    if (g[k] < kMinus15Db)
      g[k] = RuvoMath_MinF(g[k], kMinus70Db);
  }

  float out_power[RUVO_POST_PROCESSOR_MAX_BINS];
  for (int k = 0; k < bins; ++k)
    out_power[k] = g[k] * g[k] * f->error_power[k];
  const float low = RuvoMath_Mean(out_power + b300, b1000 - b300);
  const float high = RuvoMath_Mean(out_power + b1000, b8000 - b1000);
  if (low >= pp->low_level) {
    pp->low_level = low;
  } else {
    const float w = low > kLoudLowLevel ? kLoudLowFall : kLowFall;
    pp->low_level += (low - pp->low_level) * w;
  }
  pp->high_level = kHighLevelKeep * pp->high_level + kHighLevelNew * high;
  if (pp->high_level >= kHighOverLow * pp->low_level)
    CapGains(g, 0, b1000, GainMedian(pp, g + b300, b1000 - b300));
}

// G1 by the NLP level, then the convergence mute.
void ApplyNlpLevelRules(RuvoPostProcessor* pp, const RuvoPostProcessorFrame* f) {
  float* g = f->gain;
  const int bins = pp->num_bins;
  const int b200 = pp->band[RUVO_POST_PROCESSOR_B200];
  const int b4000 = pp->band[RUVO_POST_PROCESSOR_B4000];
  const float mean = RuvoMath_Mean(g + b200, b4000 - b200);
  const bool classic = pp->nlp_level == 1 || pp->nlp_level == 2;
  if (f->echo_score < kQuietEchoScore && mean < kLowMeanGain &&
      (classic || f->echo_tracker_score > kEchoTrackerActive))
    CapGains(g, b4000, bins, mean);
  if (pp->nlp_level == 2)
    ApplyLevelTwoRules(pp, f);
  if (pp->convergence_mute == 1)
    memset(g, 0, static_cast<size_t>(bins) * sizeof(float));
  pp->aiec_inference_ms = -1.0f;
}

// The low-band frame spectrum: the error spectrum under `gain` limited to
// [0, 1], bin by bin.
void SetLowbandSpectrum(RuvoPostProcessor* pp, const float* gain) {
  const RuvoSplitComplex* e = &pp->error_spectrum;
  RuvoSplitComplex* low = &pp->lowband_spectrum;
  for (int k = 0; k < pp->num_bins; ++k) {
    const float g = RuvoPostProcessor_Clamp01(gain[k]);
    low->re[k] = e->re[k] * g;
    low->im[k] = e->im[k] * g;
  }
}

void ApplyFinalGain(RuvoPostProcessor* pp, int k, float g) {
  pp->error_spectrum.re[k] *= g;
  pp->error_spectrum.im[k] *= g;
  pp->final_gain[k] = g;
}

// Removes the top of the spectrum while echo is held, from a quiet group
// below the highest active ones, when the low bands show little content.
void LimitBandwidth(RuvoPostProcessor* pp) {
  pp->limiter_apply = 0;
  if (pp->echo_hold != 1)
    return;
  RuvoSplitComplex* e = &pp->error_spectrum;
  int c[kLimiterGroups] = {};
  for (int k = 0; k < kLimiterBins; ++k) {
    const float magnitude = sqrtf(e->re[k] * e->re[k] + e->im[k] * e->im[k] + kLimiterGuard);
    c[k / kLimiterGroupBins] += magnitude > pp->limiter_threshold;
  }

  int hi = -1, lo = -1;
  bool found = false;
  for (int i = kLimiterGroups - 2; i >= 3 && !found; --i) {
    if (c[i + 1] < 2)
      lo = kLimiterGroupBins * i;
    else if (hi == -1)
      hi = kLimiterGroupBins * i;
    found = lo >= 0 && hi >= 0 && hi > lo;
  }
  pp->limiter_cutoff = found && hi - lo <= kLimiterMaxSpan ? lo : kLimiterBins;

  if (c[0] >= 12) {
    pp->limiter_hold = 0;
    pp->limiter_countdown = kLimiterCountdown;
  } else {
    const int s3 = c[0] + c[1] + c[2];
    const int s4 = s3 + c[3];
    const int s5 = s4 + c[4];
    if (s5 < 10 || s5 + c[5] < 12 || s4 < 8) {
      pp->limiter_hold = 1;
      pp->limiter_countdown = 0;
      pp->limiter_apply = 1;
    } else {
      if (s3 <= 5) {
        pp->limiter_countdown = pp->limiter_countdown > 0 ? pp->limiter_countdown - 1 : 0;
        pp->limiter_hold = 1;
      }
      if (pp->limiter_countdown == 0 && pp->limiter_hold == 1)
        pp->limiter_apply = 1;
    }
  }

  if (pp->limiter_apply == 1 && pp->limiter_cutoff <= kLimiterMaxCutoff &&
      pp->limiter_cutoff < pp->num_bins) {
    for (int k = pp->limiter_cutoff; k < pp->num_bins; ++k)
      ApplyFinalGain(pp, k, 0.0f);
  }
}

// Tilts the output down towards the top while the far end talks and the
// error carries power in its top bins (and for ten far-active frames after).
void Equalise(RuvoPostProcessor* pp, const float* error_power) {
  if (pp->far_end_active == 0) {
    pp->equaliser_on = 0;
    return;
  }
  const int top = pp->band[RUVO_POST_PROCESSOR_B15000];
  if (RuvoMath_Mean(error_power + top, pp->num_bins - top) > kEqualiserPower) {
    pp->equaliser_hold = 0;
    pp->equaliser_on = 1;
  } else {
    if (pp->equaliser_hold > kEqualiserHoldFrames)
      pp->equaliser_on = 0;
    if (pp->equaliser_hold < INT32_MAX)
      ++pp->equaliser_hold;
  }
  if (pp->equaliser_on != 1)
    return;
  RuvoSplitComplex* e = &pp->error_spectrum;
  for (int k = 0; k < pp->num_bins; ++k) {
    e->re[k] *= pp->equaliser_curve[k];
    e->im[k] *= pp->equaliser_curve[k];
  }
}

// New comfort noise every classic frame (the upper-band stage uses the flat
// one); with the floor on, no bin of the output falls below the shaped one.
void AddComfortNoise(RuvoPostProcessor* pp, const float* near_power) {
  const RuvoSplitComplex* noise = &pp->comfort_spectrum;
  RuvoComfortNoise_Generate(pp->comfort_noise, near_power, pp->num_bins, &pp->comfort_spectrum,
                            &pp->comfort_flat_spectrum);
  if (pp->comfort_noise_floor != 1)
    return;
  RuvoSplitComplex* e = &pp->error_spectrum;
  for (int k = 0; k < pp->num_bins; ++k) {
    const float noise_power = noise->re[k] * noise->re[k] + noise->im[k] * noise->im[k];
    if (noise_power > e->re[k] * e->re[k] + e->im[k] * e->im[k]) {
      e->re[k] = noise->re[k];
      e->im[k] = noise->im[k];
    }
  }
}

void AssembleClassicGains(RuvoPostProcessor* pp, const RuvoPostProcessorFrame* f) {
  SetLowbandSpectrum(pp, f->echo_gain);
  pp->lowband_samples = f->n;
  for (int k = 0; k < pp->num_bins; ++k)
    ApplyFinalGain(pp, k, RuvoPostProcessor_Clamp01(RuvoMath_MinF(f->mask[k], f->gain[k])));
  LimitBandwidth(pp);
  Equalise(pp, f->error_power);
  AddComfortNoise(pp, f->near_power);
}

// The selected AI echo-cancellation model's mask and score; versions 2 and 7
// run the first of their slot's two models, 4 and 8 the second. Other
// versions run nothing.
void RunAiecModel(RuvoPostProcessor* pp, float* mask, float* score) {
  const int version = pp->aiec_version;
  const int slot = RuvoPostProcessor_AiecSlotOfVersion(version);
  if (slot < 0)
    return;
  RuvoAiecProcessor* processor = pp->aiec[slot];
  if (version == 2 || version == 4)
    RuvoAiecProcessor_SetModelVariant(processor, version == 2);
  else if (version == 7 || version == 8)
    RuvoAiecProcessor_SetModelVariant(processor, version == 7);
  RuvoAiecProcessor_Process(processor, &pp->near_spectrum, &pp->far_spectrum,
                            &pp->error_spectrum, &pp->echo_spectrum, pp->num_bins, mask, score);
}

void AssembleAiGains(RuvoPostProcessor* pp, const RuvoPostProcessorFrame* f) {
  const int bins = pp->num_bins;
  float mask[RUVO_POST_PROCESSOR_MAX_BINS];
  for (int k = 0; k < bins; ++k)
    mask[k] = 1.0f;
  float score = 0.0f;
  const double start_ms = RuvoTime_NowMs();
  RunAiecModel(pp, mask, &score);
  pp->aiec_inference_ms = static_cast<float>(RuvoTime_NowMs() - start_ms);

  score = RuvoPostProcessor_Clamp01(score);
  if (score < pp->aiec_score_smoothed)
    score = kAiecScoreNew * score + kAiecScoreKeep * pp->aiec_score_smoothed;
  pp->aiec_score_smoothed = score;

  float no_echo[RUVO_POST_PROCESSOR_MAX_BINS] = {};
  float noise_gain[RUVO_POST_PROCESSOR_MAX_BINS];
  RuvoGainEstimator_Process(pp->noise_gain, f->error_power, no_echo, f->noise, noise_gain, NULL);

  const bool pull_to_g1 = pp->linear_filter_type == 0;
  const bool jitter_cap = pp->linear_filter_type == 1 && pp->jitter == 1;
  float gain[RUVO_POST_PROCESSOR_MAX_BINS];
  for (int k = 0; k < bins; ++k) {
    // Behind filter type 0 the mask is pulled down toward G1 as the score
    // falls.
    if (pull_to_g1) {
      const float lo = RuvoMath_MinF(mask[k], f->gain[k]);
      const float hi = RuvoMath_MaxF(mask[k], f->gain[k]);
      mask[k] = RuvoMath_MinF(lo + (hi - lo) * pp->aiec_score_smoothed, mask[k]);
    }
    float g = RuvoMath_MinF(RuvoMath_MinF(mask[k], f->mask[k]), noise_gain[k]);
    if (jitter_cap)
      g = RuvoMath_MinF(g, f->gain[k]);
    gain[k] = pp->convergence_mute == 1 ? 0.0f : RuvoPostProcessor_Clamp01(g);
  }
  SetLowbandSpectrum(pp, mask);
  for (int k = 0; k < bins; ++k)
    ApplyFinalGain(pp, k, gain[k]);
  pp->lowband_samples = f->n;
}

}  // namespace

void RuvoPostProcessor_AssembleGains(RuvoPostProcessor* pp, const RuvoPostProcessorFrame* frame) {
  ApplyNlpLevelRules(pp, frame);
  if (pp->nlp_level != 3 || pp->standby == 1)
    AssembleClassicGains(pp, frame);
  else
    AssembleAiGains(pp, frame);
}
