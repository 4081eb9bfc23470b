/*
 * Estimates a per-bin noise power spectrum from per-bin input powers by tracking smoothed minima.
 * Each frame is scaled by (2(n − 1))². During start-up the estimate follows the running maximum;
 * after that the frame is smoothed across frequency and time, minima are tracked over eight
 * sub-windows whose length follows a per-mode schedule, and a presence-weighted average is updated
 * and scaled back into noise_output. SetMode picks a row of parameters. Gated modes update only
 * after a run of frames with low speech and music probability. Process also derives a level in dB,
 * and in a mode with a detection floor above −90.3 it zeroes the output until a long run of
 * detection levels inside the window latches it on. The SSE2 paths keep the scalar operation
 * order.
 */
#include "src/aecns/noise_estimator.h"
#include "src/aecns/noise_estimator_internal.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_min_max.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Update frames the start-up rule may cover, and the loud frames that end
// it early.
constexpr int32_t kRuvoNoiseStartupLastFrame = 48;
// Start-up ends early once five frames exceed the loud sum.
constexpr int32_t kRuvoNoiseStartupLoudFrames = 5;
// Compared with the scaled power summed from loud_bin to the last bin.
constexpr float kRuvoNoiseLoudSum = 100.0f;
// Frames of low speech and music probability before a gated estimator
// updates.
constexpr int32_t kRuvoNoiseGateFrames = 10;
// Scaled powers are held at least this far from zero in ratios.
constexpr float kRuvoNoisePowerFloor = 1073.7418f;
// Start value of an empty sub-window, so that the first smoothed power replaces it.
constexpr float kRuvoNoiseEmptyMinimum = 1e32f;
// 1 − 0.85 in single precision, 0.14999998.
constexpr float kRuvoNoiseUpdateRate = 1.0f - 0.85f;
// Consecutive frames inside the detection window before the big-stable-noise
// latch.
constexpr int32_t kRuvoNoiseStableFrames = 249;
// A detection floor at or below this value switches the stable-noise latch off.
constexpr float kRuvoNoiseDisabledFloor = -90.3f;

// Schedule entries not listed in a row are zero, and a zero never extends the sub-window length.
struct RuvoNoiseModeRow {
  int32_t gated;
  float ratio_high;
  float output_scale;
  float detection_floor;
  int32_t schedule[RUVO_NOISE_ESTIMATOR_SCHEDULE];
};

// Rows of modes 0 … 4, then the one for any other value.
const RuvoNoiseModeRow kRuvoNoiseModeRows[6] = {
    {0, 1.6f, 0.8f, -90.3f, {30, 35, 50}},
    {1, 2.0f, 1.0f, -40.0f, {15}},
    {1, 2.0f, 1.0f, -90.3f, {15}},
    {0, 2.4f, 1.4f, -90.3f, {10, 12, 15, 20, 25}},
    {0, 2.4f, 1.4f, -90.3f, {10}},
    {0, 1.6f, 0.0f, -90.3f, {50}},
};

void RuvoNoiseApplyRow(RuvoNoiseEstimator* estimator, const RuvoNoiseModeRow& row) {
  // ratio_low is not part of a row; callers set it themselves.
  estimator->gated = row.gated;
  estimator->ratio_high = row.ratio_high;
  estimator->output_scale = row.output_scale;
  estimator->detection_floor = row.detection_floor;
  memcpy(estimator->subwindow_schedule, row.schedule, sizeof(row.schedule));
}

// Saturating counter, so long runs stay at INT32_MAX instead of wrapping.
void RuvoNoiseCount(int32_t* count) {
  if (*count < INT32_MAX)
    ++*count;
}

float RuvoNoiseClamp(float v, float low, float high) {
  return v < low ? low : (v > high ? high : v);
}

// The internal scale s = (2·(n − 1))².
float RuvoNoiseScale(int n) {
  const int32_t fft = 2 * (n - 1);
  // For example, 129 bins give 256² = 65536 and 65 bins give 128² = 16384.
  return static_cast<float>(fft * fft);
}

// Step 4: the running maximum of the first frames. Returns whether the
// frame was taken by the rule.
bool RuvoNoiseStartup(RuvoNoiseEstimator* estimator, const float* x) {
  const int n = estimator->num_bins;
  // The count is taken before it is incremented, so frames 0 to 48 (49 frames) can be taken by the
  // rule.
  const int32_t seen = estimator->startup_frames;
  RuvoNoiseCount(&estimator->startup_frames);
  if (seen > kRuvoNoiseStartupLastFrame || estimator->loud_frames >= kRuvoNoiseStartupLoudFrames)
    return false;
  // With loud_bin at or past n, no frame counts as loud.
  if (estimator->loud_bin < n) {
    float sum = 0.0f;
    for (int k = estimator->loud_bin; k < n; ++k)
      sum += x[k];
    if (sum > kRuvoNoiseLoudSum)
      ++estimator->loud_frames;
  }
  if (estimator->loud_frames >= kRuvoNoiseStartupLoudFrames)
    return false;
  // Only an ungated mode with a positive scale publishes the start-up maximum.
  const bool output = estimator->gated == 0 && estimator->output_scale > 0.0f;
  for (int k = 0; k < n; ++k) {
    // A ratio of 1 makes the first smoothing steps use the largest factor.
    estimator->minimum_ratio[k] = 1.0f;
    estimator->smoothed_power[k] = RuvoMath_MaxF(estimator->smoothed_power[k], x[k]);
    estimator->noise_minimum[k] = RuvoMath_MaxF(estimator->noise_minimum[k], x[k]);
    estimator->noise_output[k] = output ? estimator->noise_minimum[k] : 0.0f;
  }
  return true;
}

// Steps 5 and 6: frequency smoothing, then the time smoothing with its
// corrected factor.
void RuvoNoiseSmooth(RuvoNoiseEstimator* estimator, const float* x,
                     [[maybe_unused]] bool four_lanes) {
  const int n = estimator->num_bins;
  float xs[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  // The edge bins have only one neighbour, so their weights add up to 0.75. At least two bins are
  // needed, which Create ensures.
  xs[0] = 0.5f * x[0] + 0.25f * x[1];
  for (int k = 1; k < n - 1; ++k)
    xs[k] = 0.25f * x[k - 1] + 0.5f * x[k] + 0.25f * x[k + 1];
  xs[n - 1] = 0.5f * x[n - 1] + 0.25f * x[n - 2];

  float* s = estimator->smoothed_power;
  float sum_s = 0.0f;
  float sum_xs = 0.0f;
  for (int k = estimator->first_bin; k < n; ++k) {
    sum_s += s[k];
    sum_xs += xs[k];
  }
  // r measures how far the smoothed total sits from the new total, counting only bins from
  // first_bin up.
  const float r = sum_s / RuvoMath_MaxF(sum_xs, kRuvoNoisePowerFloor) - 1.0f;
  // c = 1/(r² + 1), held at 0.7 or above, and then smoothed into the running correction with
  // weights 0.7 and 0.3.
  const float c = RuvoMath_MaxF(1.0f / (r * r + 1.0f), 0.7f);
  estimator->smoothing_correction = 0.7f * estimator->smoothing_correction + 0.3f * c;
  const float numerator = 0.98f * estimator->smoothing_correction;
  int k = 0;
#if defined(__SSE2__)
  // Four bins at a time, the same operations in the same order; maxps gives
  // the second operand for a NaN first one, as RuvoMath_MaxF does.
  const __m128 numerator4 = _mm_set1_ps(numerator);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 least = _mm_set1_ps(0.3f);
  for (; four_lanes && k + 4 <= n; k += 4) {
    const __m128 excess = _mm_sub_ps(_mm_loadu_ps(&estimator->minimum_ratio[k]), one);
    const __m128 alpha =
        _mm_max_ps(_mm_div_ps(numerator4, _mm_add_ps(_mm_mul_ps(excess, excess), one)), least);
    const __m128 smoothed = _mm_add_ps(_mm_mul_ps(alpha, _mm_loadu_ps(&s[k])),
                                       _mm_mul_ps(_mm_sub_ps(one, alpha), _mm_loadu_ps(&xs[k])));
    _mm_storeu_ps(&s[k], smoothed);
  }
#endif
  for (; k < n; ++k) {
    const float excess = estimator->minimum_ratio[k] - 1.0f;
    // Per-bin factor = max(0.98·correction / ((γ − 1)² + 1), 0.3), where γ is the last minimum
    // ratio. For example, γ = 1 with correction 0.98 gives 0.9604.
    const float alpha = RuvoMath_MaxF(numerator / (excess * excess + 1.0f), 0.3f);
    s[k] = alpha * s[k] + (1.0f - alpha) * xs[k];
  }
}

// Step 7: the minimum over eight sub-windows, and the sub-window schedule.
void RuvoNoiseTrackMinimum(RuvoNoiseEstimator* estimator, [[maybe_unused]] bool four_lanes) {
  const int n = estimator->num_bins;
  const float* s = estimator->smoothed_power;
  // This frame feeds the current sub-window's minimum.
  float* current = estimator->subwindow_minima[estimator->subwindow_index];
  const int32_t length = estimator->subwindow_length;
  // A sub-window ends when its count reaches length. Counts run from 0 to length, so each
  // sub-window spans length + 1 frames, and a length of 0 ends one on every frame.
  const bool window_end = estimator->subwindow_count >= length;
  // The minimum over the sub-windows (only a sub-window's end needs it),
  // taken one sub-window at a time so that the bins' chains of comparisons
  // overlap.
  float all[RUVO_NOISE_ESTIMATOR_MAX_BINS];
  // Combines all eight sub-windows before this frame updates the current one; the current value is
  // folded in below through c.
  if (window_end) {
    memcpy(all, estimator->subwindow_minima[0], static_cast<size_t>(n) * sizeof(float));
    for (int w = 1; w < RUVO_NOISE_ESTIMATOR_SUBWINDOWS; ++w) {
      const float* minima = estimator->subwindow_minima[w];
      int k = 0;
#if defined(__SSE2__)
      for (; four_lanes && k + 4 <= n; k += 4)
        _mm_storeu_ps(&all[k], RuvoMath_MinF4(_mm_loadu_ps(&all[k]), _mm_loadu_ps(&minima[k])));
#endif
      for (; k < n; ++k)
        all[k] = RuvoMath_MinF(all[k], minima[k]);
    }
  }
  for (int k = 0; k < n; ++k) {
    const float before = current[k];
    // The minima track twice the smoothed power.
    const float doubled = 2.0f * s[k];
    if (doubled < before) {
      current[k] = doubled;
      estimator->minimum_updated[k] = 1;
    }
    const float c = current[k];
    if (window_end) {
      const float m = RuvoMath_MinF(all[k], c);
      // The current sub-window's value is kept when it was lowered earlier in this sub-window, was
      // not lowered by this frame, and lies strictly between m and 1.2·m. Otherwise the overall
      // minimum is used.
      const bool keep_current =
          estimator->minimum_updated[k] == 1 && before <= doubled && c < 1.2f * m && c > m;
      estimator->noise_minimum[k] = keep_current ? c : m;
    } else if (estimator->subwindow_count > 0) {
      estimator->noise_minimum[k] = RuvoMath_MinF(c, estimator->noise_minimum[k]);
    }
  }
  if (!window_end) {
    ++estimator->subwindow_count;
    return;
  }
  estimator->subwindow_count = 0;
  memset(estimator->minimum_updated, 0, sizeof(estimator->minimum_updated));
  estimator->subwindow_index = (estimator->subwindow_index + 1) % RUVO_NOISE_ESTIMATOR_SUBWINDOWS;
  float* next = estimator->subwindow_minima[estimator->subwindow_index];
  // The next sub-window starts empty.
  for (int k = 0; k < n; ++k)
    next[k] = kRuvoNoiseEmptyMinimum;
  if (estimator->subwindow_index != 0)
    return;
  // Eight sub-windows done: move along the schedule.
  for (int j = 0; j + 1 < RUVO_NOISE_ESTIMATOR_SCHEDULE; ++j) {
    // Moves to the next listed length only if it is longer. For example, {30, 35, 50} reaches 50
    // and stays there, because the following zero is not longer.
    if (estimator->subwindow_schedule[j] == length) {
      if (estimator->subwindow_schedule[j + 1] > length)
        estimator->subwindow_length = estimator->subwindow_schedule[j + 1];
      break;
    }
  }
}

#if defined(__SSE2__)
// Step 8 on the whole groups of four bins, the same operations in the same
// order as the loop below; returns the bins done.
int RuvoNoiseUpdateFourBinsAtATime(RuvoNoiseEstimator* estimator, float spread,
                                   float output_factor) {
  const int n = estimator->num_bins;
  const __m128 floor = _mm_set1_ps(kRuvoNoisePowerFloor);
  const __m128 ratio_low = _mm_set1_ps(0.01f);
  const __m128 ratio_high = _mm_set1_ps(100.0f);
  const __m128 high = _mm_set1_ps(estimator->ratio_high);
  const __m128 spread4 = _mm_set1_ps(spread);
  const __m128 zero = _mm_setzero_ps();
  const __m128 most = _mm_set1_ps(0.99f);
  const __m128 rate = _mm_set1_ps(kRuvoNoiseUpdateRate);
  const __m128 factor = _mm_set1_ps(output_factor);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 s = _mm_loadu_ps(&estimator->smoothed_power[k]);
    const __m128 previous = _mm_loadu_ps(&estimator->noise_minimum[k]);
    const __m128 minimum = RuvoMath_MinF4(previous, s);
    _mm_storeu_ps(&estimator->noise_minimum[k], minimum);
    // Same steps as the scalar loop: minimum, γ, q, smoothed update and output, four bins at a
    // time.
    const __m128 gamma =
        RuvoMath_Clamp4(_mm_div_ps(s, _mm_max_ps(minimum, floor)), ratio_low, ratio_high);
    _mm_storeu_ps(&estimator->minimum_ratio[k], gamma);
    const __m128 q = RuvoMath_Clamp4(_mm_div_ps(_mm_sub_ps(high, gamma), spread4), zero, most);
    const __m128 ns = _mm_loadu_ps(&estimator->noise_smoothed[k]);
    const __m128 updated = _mm_add_ps(ns, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(s, ns), q), rate));
    _mm_storeu_ps(&estimator->noise_smoothed[k], updated);
    _mm_storeu_ps(&estimator->noise_output[k], _mm_mul_ps(updated, factor));
  }
  return k;
}
#endif

// Step 8: the presence-weighted noise average.
void RuvoNoiseUpdate(RuvoNoiseEstimator* estimator, float inverse_scale,
                     [[maybe_unused]] bool four_lanes) {
  const int n = estimator->num_bins;
  // With the default limits 2.0 and 0.8 the spread is 1.2.
  const float spread = estimator->ratio_high - estimator->ratio_low;
  const float output_factor = estimator->output_scale * inverse_scale;
  int k = 0;
#if defined(__SSE2__)
  if (four_lanes)
    k = RuvoNoiseUpdateFourBinsAtATime(estimator, spread, output_factor);
#endif
  for (; k < n; ++k) {
    const float s = estimator->smoothed_power[k];
    // The minimum also follows s directly here, between sub-window ends.
    const float minimum = RuvoMath_MinF(estimator->noise_minimum[k], s);
    estimator->noise_minimum[k] = minimum;
    // γ is the ratio of smoothed power to minimum, the minimum held at least at the power floor,
    // clamped to [0.01, 100].
    const float gamma =
        RuvoNoiseClamp(s / RuvoMath_MaxF(minimum, kRuvoNoisePowerFloor), 0.01f, 100.0f);
    estimator->minimum_ratio[k] = gamma;
    // For example, with ratio_high 2.0: γ = 1 gives q = 0.833, and γ ≥ 2 gives q = 0, so a bin
    // well above its minimum does not update.
    const float q = RuvoNoiseClamp((estimator->ratio_high - gamma) / spread, 0.0f, 0.99f);
    float* ns = &estimator->noise_smoothed[k];
    *ns = *ns + (s - *ns) * q * kRuvoNoiseUpdateRate;
    // Returns to the input scale and applies the mode's output scale.
    estimator->noise_output[k] = *ns * output_factor;
  }
}

// Step 10: `should_clear_noise_f`, the big-stable-noise latch.
void RuvoNoiseShouldClear(RuvoNoiseEstimator* estimator, float* noise_out) {
  // Only mode 1's row has a floor above −90.3. Every other mode skips the latch and leaves the
  // output as it is.
  if (estimator->detection_floor <= kRuvoNoiseDisabledFloor)
    return;
  const float level = estimator->detection_level;
  // The externally set detection level must lie strictly between the floor and 0 dB.
  if (level < 0.0f && level > estimator->detection_floor) {
    const int32_t before = estimator->detection_count;
    RuvoNoiseCount(&estimator->detection_count);
    // Uses the count from before this frame, so the latch sets on the 250th consecutive frame
    // inside the window. Only Reset clears it.
    if (!estimator->stable_noise_detected && before >= kRuvoNoiseStableFrames) {
      estimator->stable_noise_detected = 1;
      RuvoLog_Print(__FILE__, __LINE__, "should_clear_noise_f", RUVO_LOG_BIG_STABLE_NOISE,
                    "big stable noise detected. enbale denoise.");
    }
  } else {
    estimator->detection_count = 0;
  }
  // Clears only the caller's copy; noise_output itself is kept.
  if (!estimator->stable_noise_detected)
    memset(noise_out, 0, static_cast<size_t>(estimator->num_bins) * sizeof(float));
}

}  // namespace

RuvoNoiseEstimator* RuvoNoiseEstimator_Create(int sample_rate, int num_bins, int frame_size) {
  if (sample_rate < 1 || num_bins < 2 || num_bins > RUVO_NOISE_ESTIMATOR_MAX_BINS ||
      frame_size < 1) {
    return NULL;
  }
  RuvoNoiseEstimator* estimator =
      static_cast<RuvoNoiseEstimator*>(RuvoMemory_Calloc(1, sizeof(RuvoNoiseEstimator)));
  if (!estimator)
    return NULL;
  estimator->num_bins = num_bins;
  estimator->frame_size = frame_size;
  // −1 differs from every valid mode, so the first SetMode always applies its row.
  estimator->mode = -1;
  estimator->ratio_low = 0.8f;
  // Starts on the row for unknown modes, whose output scale is 0, so the output stays zero until a
  // mode is set.
  RuvoNoiseApplyRow(estimator, kRuvoNoiseModeRows[5]);
  estimator->subwindow_length = estimator->subwindow_schedule[0];
  // For example, 129 bins at 16000 Hz give first_bin 2 and loud_bin 5.
  estimator->first_bin = static_cast<int32_t>(200.0 * num_bins / sample_rate + 0.5);
  estimator->loud_bin = static_cast<int32_t>(600.0 * num_bins / sample_rate + 0.5);
  // Reset does not clear gate_count; here calloc has already zeroed it.
  RuvoNoiseEstimator_Reset(estimator);
  return estimator;
}

void RuvoNoiseEstimator_Free(RuvoNoiseEstimator* estimator) { RuvoMemory_Free(estimator); }

void RuvoNoiseEstimator_Reset(RuvoNoiseEstimator* estimator) {
  if (!estimator)
    return;
  const int n = estimator->num_bins;
  estimator->speech_probability = 0.0f;
  estimator->music_probability = 0.0f;
  estimator->startup_frames = 0;
  estimator->loud_frames = 0;
  estimator->smoothing_correction = 0.98f;
  memset(estimator->smoothed_power, 0, sizeof(estimator->smoothed_power));
  estimator->subwindow_count = 0;
  // The schedule restarts at its first length.
  estimator->subwindow_length = estimator->subwindow_schedule[0];
  memset(estimator->minimum_updated, 0, sizeof(estimator->minimum_updated));
  for (int w = 0; w < RUVO_NOISE_ESTIMATOR_SUBWINDOWS; ++w) {
    for (int k = 0; k < n; ++k)
      estimator->subwindow_minima[w][k] = kRuvoNoiseEmptyMinimum;
  }
  estimator->subwindow_index = 0;
  memset(estimator->noise_minimum, 0, sizeof(estimator->noise_minimum));
  for (int k = 0; k < n; ++k)
    estimator->minimum_ratio[k] = 1.0f;
  memset(estimator->noise_smoothed, 0, sizeof(estimator->noise_smoothed));
  memset(estimator->noise_output, 0, sizeof(estimator->noise_output));
  estimator->level_db = 0.0f;
  estimator->detection_level = 0.0f;
  estimator->detection_count = 0;
  estimator->stable_noise_detected = 0;
}

void RuvoNoiseEstimator_SetMode(RuvoNoiseEstimator* estimator, int mode) {
  // Setting the current mode again keeps all state, including the sub-window position.
  if (!estimator || mode == estimator->mode)
    return;
  estimator->mode = mode;
  estimator->ratio_low = 0.8f;
  // Modes 5 and 6 keep the previous row's gating and scales, disable the latch, and zero the
  // schedule. Every frame then ends a sub-window.
  if (mode == 5 || mode == 6) {
    estimator->detection_floor = kRuvoNoiseDisabledFloor;
    memset(estimator->subwindow_schedule, 0, sizeof(estimator->subwindow_schedule));
  } else {
    // Values outside 0 to 4, other than 5 and 6, use the fallback row.
    RuvoNoiseApplyRow(estimator, kRuvoNoiseModeRows[mode >= 0 && mode <= 4 ? mode : 5]);
  }
  // The length changes at once, but the sub-window count and minima are kept.
  estimator->subwindow_length = estimator->subwindow_schedule[0];
}

void RuvoNoiseEstimator_GetMode(const RuvoNoiseEstimator* estimator, int* out) {
  if (estimator && out)
    *out = estimator->mode;
}

void RuvoNoiseEstimator_SetSpeechProbability(RuvoNoiseEstimator* estimator, float probability) {
  if (estimator)
    estimator->speech_probability = probability;
}

void RuvoNoiseEstimator_SetMusicProbability(RuvoNoiseEstimator* estimator, float probability) {
  if (estimator)
    estimator->music_probability = probability;
}

void RuvoNoiseEstimator_SetDetectionLevel(RuvoNoiseEstimator* estimator, float level_db) {
  if (estimator)
    estimator->detection_level = level_db;
}

float RuvoNoiseEstimator_GetLevelDb(const RuvoNoiseEstimator* estimator) {
  return estimator ? estimator->level_db : 0.0f;
}

void RuvoNoiseEstimator_Process(RuvoNoiseEstimator* estimator, const float* power,
                                float* noise_out) {
  // The public entry point always takes the four-lane path where SSE2 is available.
  RuvoNoiseEstimator_ProcessForm(estimator, power, noise_out, true);
}

void RuvoNoiseEstimator_ProcessForm(RuvoNoiseEstimator* estimator, const float* power,
                                    float* noise_out, bool four_lanes) {
  if (!estimator)
    return;
  const int n = estimator->num_bins;
  // A frame counts toward the gate only when speech is below 0.02 and music below 1.0. Any other
  // frame restarts the run.
  if (RuvoMath_IsLess(estimator->speech_probability, 0.02f) &&
      RuvoMath_IsLess(estimator->music_probability, 1.0f)) {
    RuvoNoiseCount(&estimator->gate_count);
  } else {
    estimator->gate_count = 0;
  }
  // A gated estimator updates from the 11th such frame in a row; an ungated one updates on every
  // frame.
  if (!estimator->gated || estimator->gate_count > kRuvoNoiseGateFrames) {
    const float scale = RuvoNoiseScale(n);
    float x[RUVO_NOISE_ESTIMATOR_MAX_BINS];
    for (int k = 0; k < n; ++k)
      x[k] = power[k] * scale;
    // Frames taken by the start-up rule skip smoothing, minimum tracking and the update.
    if (!RuvoNoiseStartup(estimator, x)) {
      RuvoNoiseSmooth(estimator, x, four_lanes);
      RuvoNoiseTrackMinimum(estimator, four_lanes);
      RuvoNoiseUpdate(estimator, 1.0f / scale, four_lanes);
    }
  }
  // The previous output is copied even on frames that made no update.
  memcpy(noise_out, estimator->noise_output, static_cast<size_t>(n) * sizeof(float));
  float sum = 0.0f;
  for (int k = 0; k < n; ++k)
    sum += estimator->noise_output[k];
  // The level is taken from the unscaled sum of the output, before the latch can zero the caller's
  // copy.
  estimator->level_db = RuvoMath_S16AmplitudeToDb(
      sqrtf(2048.0f * sum / static_cast<float>(estimator->frame_size)));
  RuvoNoiseShouldClear(estimator, noise_out);
}
