/*
 * Estimates the echo delay by comparing fingerprint words of the far and near signals. Each
 * Process call dithers the far block, decimates both blocks to kAfpRate and queues the results in
 * ring buffers. It then turns every whole hop that both rings hold into one word per signal,
 * appended to bounded histories, while the far hop's level feeds a silence state and an activity
 * average. When the far end is loud and active enough and both histories hold a window,
 * AfpEvaluate finds the best-matching lag and builds per-lag evidence. It changes the reported
 * delay only once that evidence saturates. All of this state lives in the handle and carries over
 * between calls.
 */
#include "src/delay/delay_estimator_afp.h"

#include <stdlib.h>
#include <string.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_noise_generator.h"
#include "src/common/ruvo_ring_buffer.h"
#include "src/delay/audio_fingerprint.h"
#include "src/delay/linear_resampler.h"

namespace {

constexpr int32_t kAfpRate = 5536;
constexpr int32_t kAfpHop = RUVO_AUDIO_FINGERPRINT_HOP;
constexpr int32_t kAfpBlock = 36864;  // 768 ms at 48 kHz
// Two seconds of decimated samples per signal.
constexpr int32_t kAfpRingSize = 2 * kAfpRate;
// Holds kAfpMaxDelay + kAfpWindow words (173 + 30 = 203), so the largest window can still be
// matched at every lag up to 2.0 s.
constexpr int32_t kAfpFarHistory = 203;
constexpr int32_t kAfpNearHistory = 30;
constexpr int32_t kAfpMaxDelay = 173;  // hops: 2.0 s
// Sizes both the per-evaluation error array and lag_score.
constexpr int32_t kAfpLagScores = 203;
constexpr float kAfpScoreMax = 1.2f;
constexpr float kAfpStartLevel = -150.0f;
// Far hop levels (dBFS): active above, quiet at or below, and the loudest
// hop of a call must pass the last one for an evaluation.
constexpr float kAfpActiveLevel = -36.0f;
constexpr float kAfpQuietLevel = -45.0f;
constexpr float kAfpEvaluateLevel = -75.0f;
// Compared with the activity mean, which divides by the whole window: with a window of 30, at
// least 13 active hops are needed (12/30 = 0.4 fails); with 20, at least 9.
constexpr float kAfpMinActivity = 0.40499997f;
// More than this many quiet (active) hops in a row set (clear) the silence.
constexpr int32_t kAfpSilentAfter = 49;
// Both counters are tested before their increment: silence is set when the 51st counted quiet hop
// arrives, activity when the 12th counted active hop arrives. Each counter is cleared only when
// the other state is entered, or by Reset.
constexpr int32_t kAfpActiveAfter = 10;
// Matching windows (near words) and confidence thresholds.
constexpr int32_t kAfpWindowSearching = 20;
constexpr int32_t kAfpWindow = 30;
constexpr int32_t kAfpWindowFarSilent = 25;
constexpr float kAfpThreshold = 0.6f;
constexpr float kAfpThresholdFarSilent = 0.67f;
// Evaluations that must have stayed on the reported lag for it to be stable.
constexpr int32_t kAfpStableAfter = 6;

}  // namespace

// Level in dB with a constant decay per sample, following peaks at once.
struct AfpPeakMeter {
  // Current level in dB; decay is subtracted once per sample.
  float level;
  float decay;
};

// The mean of the last `length` values, counting missing ones as 0.
struct AfpMovingAverage {
  int32_t length;
  float* values;
  // Next slot to overwrite; sum always equals the total of the stored values.
  int32_t index;
  float sum;
};

// Words of one signal, oldest first.
struct AfpHistory {
  int32_t capacity;
  int32_t count;
  uint32_t* words;
};

// Per-handle state; every buffer is allocated in Create and reused by each Process call.
struct RuvoDelayEstimatorAfp {
  int32_t frame_size;
  int32_t hop;
  int32_t rate;
  int64_t samples_processed;
  int32_t silent_hops;
  int32_t active_hops;
  int32_t far_silent;
  // Evidence per lag in hops, kept within 0 … kAfpScoreMax; a lag must reach the maximum before it
  // is reported.
  float* lag_score;
  // The lag being followed (-1 for none), and how many evaluations in a row found a lag within
  // tolerance of it.
  int32_t candidate;
  int32_t candidate_count;
  // The reported delay in hops, -1 before any.
  int32_t delay;
  float confidence;
  int32_t stable;
  AfpHistory far_history;
  AfpHistory near_history;
  RuvoNoiseGenerator* dither;
  RuvoLinearResampler* far_decimator;
  RuvoLinearResampler* near_decimator;
  RuvoRingBuffer* far_ring;
  RuvoRingBuffer* near_ring;
  RuvoAudioFingerprint* far_fingerprint;
  RuvoAudioFingerprint* near_fingerprint;
  AfpPeakMeter far_level;
  AfpMovingAverage far_activity;
  int16_t* far_input;
  int16_t* near_input;
  int16_t* far_decimated;
  int16_t* near_decimated;
  float* dither_samples;
  int64_t evaluations;
};

namespace {

void* AfpArray(int n, size_t size) { return RuvoMemory_Calloc(static_cast<size_t>(n), size); }

bool AfpMakeHistory(AfpHistory* h, int capacity) {
  h->capacity = capacity;
  h->words = static_cast<uint32_t*>(AfpArray(capacity, sizeof(uint32_t)));
  return h->words != NULL;
}

void AfpClearHistory(AfpHistory* h) {
  h->count = 0;
  memset(h->words, 0, static_cast<size_t>(h->capacity) * sizeof(uint32_t));
}

// When full, shifts every word down one place to drop the oldest, so words[0] stays the oldest and
// words[count - 1] the newest.
void AfpAppend(AfpHistory* h, uint32_t word) {
  if (h->count == h->capacity) {
    memmove(h->words, h->words + 1, static_cast<size_t>(h->capacity - 1) * sizeof(uint32_t));
    --h->count;
  }
  h->words[h->count++] = word;
}

// The mean of the per-sample levels of one hop; the meter keeps the last.
float AfpHopLevel(AfpPeakMeter* meter, const int16_t* x, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float decayed = meter->level - meter->decay;
    const float level = RuvoMath_S16AmplitudeToDb(static_cast<float>(x[i] < 0 ? -x[i] : x[i]));
    meter->level = level > decayed ? level : decayed;
    sum += meter->level;
  }
  return sum / static_cast<float>(n);
}

void AfpAveragePush(AfpMovingAverage* a, float value) {
  // Subtracting the overwritten value keeps sum equal to the stored values' total without
  // rescanning them.
  a->sum += value - a->values[a->index];
  a->values[a->index] = value;
  a->index = a->index + 1 == a->length ? 0 : a->index + 1;
}

float AfpAverageMean(const AfpMovingAverage* a) {
  return a->length < 1 ? 0.0f : a->sum / static_cast<float>(a->length);
}

void AfpAverageReset(AfpMovingAverage* a) {
  memset(a->values, 0, static_cast<size_t>(a->length) * sizeof(float));
  a->index = 0;
  a->sum = 0.0f;
}

// The values array holds the longest window, so a resize needs no
// allocation: it restarts the average over the new length.
void AfpAverageResize(AfpMovingAverage* a, int length) {
  if (length == a->length)
    return;
  a->length = length;
  AfpAverageReset(a);
}

float AfpHopsToMs(int hops) {
  // One hop is 64 * 1000 / 5536 ≈ 11.56 ms; 173 hops give 11072 / 5536 = 2.0 s. A delay of -1
  // yields a negative value, which GetDelay clamps.
  return static_cast<float>(kAfpHop * hops) * 1000.0f / static_cast<float>(kAfpRate);
}

long long AfpPtsMs(const RuvoDelayEstimatorAfp* h) {
  // Counts far decimated samples only; 5536 samples give 1000 ms.
  return static_cast<long long>(h->samples_processed * 1000 / h->rate);
}

// Step 3: one hop of each signal into the histories and the far measures.
// Returns the far hop's level.
float AfpTakeHop(RuvoDelayEstimatorAfp* h) {
  int16_t far[kAfpHop];
  int16_t near[kAfpHop];
  RuvoRingBuffer_ReadAudioData(h->far_ring, far, kAfpHop);
  RuvoRingBuffer_ReadAudioData(h->near_ring, near, kAfpHop);
  AfpAppend(&h->far_history, RuvoAudioFingerprint_Process(h->far_fingerprint, far));
  AfpAppend(&h->near_history, RuvoAudioFingerprint_Process(h->near_fingerprint, near));
  const float level = AfpHopLevel(&h->far_level, far, kAfpHop);
  AfpAveragePush(&h->far_activity, level > kAfpActiveLevel ? 1.0f : 0.0f);
  if (level <= kAfpQuietLevel) {
    if (h->silent_hops++ > kAfpSilentAfter) {
      h->far_silent = 1;
      h->active_hops = 0;
    }
  } else if (h->active_hops++ > kAfpActiveAfter) {
    h->far_silent = 0;
    h->silent_hops = 0;
  }
  return level;
}

// The bit errors of the near window of w words against the far history at
// each lag.
inline __attribute__((always_inline)) void AfpLagErrors(const uint32_t* far, const uint32_t* near,
                                                        int w, int lags, int* errors) {
  // The far window at offset l ends l + w - 1 words in, so reads stay below lags + w - 1, which
  // never exceeds the far count.
  for (int l = 0; l < lags; ++l) {
    int count = 0;
    for (int j = 0; j < w; ++j)
      count += __builtin_popcount(far[l + j] ^ near[j]);
    errors[l] = count;
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
// The same counts with the processor's popcount instruction (every AVX2
// processor has it): without it the compiler calls a bit-twiddling routine
// per word.
__attribute__((target("popcnt"))) void AfpLagErrorsAvx2(const uint32_t* far,
                                                         const uint32_t* near, int w, int lags,
                                                         int* errors) {
  AfpLagErrors(far, near, w, lags, errors);
}
#endif

// Steps 6 to 12 with window w and confidence threshold t.
int AfpEvaluate(RuvoDelayEstimatorAfp* h, int w, float t) {
  ++h->evaluations;
  const int far_count = h->far_history.count;
  // With lags = far_count - w, far offset lags lines up with the near window at zero delay, so
  // offset l means a delay of lags - l hops. For example, far_count 203 and w 30 give lags 173,
  // with offsets 0 … 172 mapping to delays 173 … 1.
  const int lags = far_count - w < kAfpLagScores ? far_count - w : kAfpLagScores;
  const uint32_t* near = h->near_history.words + h->near_history.count - w;
  const float bits = static_cast<float>(w * 32);
  int best_lag = 0;
  int best_errors = 0;
  int current_errors = -1;
  int lag_errors[kAfpLagScores];
  RUVO_CPU_CALL_FORM(AfpLagErrors, h->far_history.words, near, w, lags, lag_errors);
  for (int l = 0; l < lags; ++l) {
    const int errors = lag_errors[l];
    if (l == 0 || errors < best_errors) {
      best_errors = errors;
      best_lag = l;
    }
    // Records the errors at the currently reported delay. If that delay lies outside this search,
    // current stays 0 and the whole confidence counts as gain.
    if (h->delay >= 1 && l == lags - h->delay)
      current_errors = errors;
  }
  // Share of matching bits: with w 30 there are 960 bits, and 300 errors give 0.6875.
  h->confidence = 1.0f - static_cast<float>(best_errors) / bits;
  int d = lags - best_lag;
  d = d < 0 ? 0 : (d > kAfpMaxDelay ? kAfpMaxDelay : d);
  const float current =
      current_errors >= 0 ? 1.0f - static_cast<float>(current_errors) / bits : 0.0f;
  if (!(h->confidence > t))
    return 0;

  // 5536 * 0.012 / 64 ≈ 1.04, truncated to a tolerance of 1 hop.
  const int tol = static_cast<int>(static_cast<float>(h->rate) * 0.012f / static_cast<float>(h->hop));
  // Evidence grows by how far the best lag beats the reported one. While the reported delay keeps
  // matching, scores barely move. With no delay reported, a confidence of 0.7 gives 0.7 and then
  // 1.4, clamped to 1.2, so a saturated score can come from two evaluations.
  const float gain = h->confidence - current > 0.0f ? h->confidence - current : 0.0f;
  const int to = d + tol < kAfpMaxDelay ? d + tol : kAfpMaxDelay;
  // Raises scores from d - tol up to, but not including, d + tol, which is lags d - 1 and d when
  // tol is 1.
  for (int i = d - tol > 0 ? d - tol : 0; i < to; ++i) {
    const float score = h->lag_score[i] + gain;
    h->lag_score[i] = score > kAfpScoreMax ? kAfpScoreMax : (score < 0.0f ? 0.0f : score);
  }

  int previous_count = h->candidate_count;
  // A best lag more than tol away from the followed one restarts the count at 1; a nearby one
  // extends it without moving the candidate.
  if (abs(d - h->candidate) > tol) {
    h->candidate = d;
    previous_count = 0;
  }
  h->candidate_count = previous_count + 1;

  const int reported = h->delay > 0 ? h->delay : 0;
  // The flag is set once the reported delay matches a candidate already found in more than 6
  // earlier evaluations, so on the 8th. Only Reset clears it. This test runs before a possible
  // change, so it sees the old delay.
  if (abs(h->delay - h->candidate) <= tol && previous_count > kAfpStableAfter && h->stable == 0) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] delay estimate [afp]: pts %lld ms, delay stable %f",
             static_cast<void*>(h), AfpPtsMs(h), static_cast<double>(AfpHopsToMs(reported)));
    h->stable = 1;
  }

  // A change needs a distant best lag, a repeated candidate and saturated evidence at d. The
  // reported value is the candidate, which lies within tol of d. Clearing all scores then makes
  // the next change gather its evidence from zero.
  if (abs(d - reported) > tol && h->candidate_count > 1 && h->lag_score[d] >= kAfpScoreMax) {
    RUVO_LOG(RUVO_LOG_DELAY_ESTIMATE_CHANGED,
             "[addr=%p] delay estimate [afp]: pts %lld ms, delay %f -> %f", static_cast<void*>(h),
             AfpPtsMs(h), static_cast<double>(AfpHopsToMs(reported)),
             static_cast<double>(AfpHopsToMs(h->candidate)));
    h->delay = h->candidate;
    memset(h->lag_score, 0, kAfpLagScores * sizeof(float));
    return 1;
  }
  return 0;
}

}  // namespace

RuvoDelayEstimatorAfp* RuvoDelayEstimatorAfp_Create(void) {
  RuvoDelayEstimatorAfp* h =
      static_cast<RuvoDelayEstimatorAfp*>(RuvoMemory_Calloc(1, sizeof(RuvoDelayEstimatorAfp)));
  if (!h)
    return NULL;
  h->frame_size = RUVO_AUDIO_FINGERPRINT_FRAME;
  h->hop = kAfpHop;
  h->rate = kAfpRate;
  h->far_level.decay = 266.66666f / static_cast<float>(kAfpRate);
  // Set before the values array exists, because the Reset at the end of Create clears length
  // entries.
  h->far_activity.length = kAfpWindow;
  const bool ok =
      (h->lag_score = static_cast<float*>(AfpArray(kAfpLagScores, sizeof(float)))) != NULL &&
      AfpMakeHistory(&h->far_history, kAfpFarHistory) &&
      AfpMakeHistory(&h->near_history, kAfpNearHistory) &&
      (h->dither = RuvoNoiseGenerator_Create()) != NULL &&
      (h->far_decimator = RuvoLinearResampler_Create()) != NULL &&
      (h->near_decimator = RuvoLinearResampler_Create()) != NULL &&
      (h->far_ring = RuvoRingBuffer_Create(kAfpRingSize, sizeof(int16_t))) != NULL &&
      (h->near_ring = RuvoRingBuffer_Create(kAfpRingSize, sizeof(int16_t))) != NULL &&
      (h->far_fingerprint = RuvoAudioFingerprint_Create()) != NULL &&
      (h->near_fingerprint = RuvoAudioFingerprint_Create()) != NULL &&
      (h->far_activity.values = static_cast<float*>(AfpArray(kAfpWindow, sizeof(float)))) !=
          NULL &&
      (h->far_input = static_cast<int16_t*>(AfpArray(kAfpBlock, sizeof(int16_t)))) != NULL &&
      (h->near_input = static_cast<int16_t*>(AfpArray(kAfpBlock, sizeof(int16_t)))) != NULL &&
      (h->far_decimated = static_cast<int16_t*>(AfpArray(kAfpBlock, sizeof(int16_t)))) != NULL &&
      (h->near_decimated = static_cast<int16_t*>(AfpArray(kAfpBlock, sizeof(int16_t)))) != NULL &&
      (h->dither_samples = static_cast<float*>(AfpArray(kAfpBlock, sizeof(float)))) != NULL;
  if (!ok) {
    RuvoDelayEstimatorAfp_Free(h);
    return NULL;
  }
  // A full reset starts delay and candidate at -1.
  RuvoDelayEstimatorAfp_Reset(h, true);
  return h;
}

void RuvoDelayEstimatorAfp_Free(RuvoDelayEstimatorAfp* handle) {
  if (!handle)
    return;
  RuvoMemory_Free(handle->lag_score);
  RuvoMemory_Free(handle->far_history.words);
  RuvoMemory_Free(handle->near_history.words);
  RuvoNoiseGenerator_Free(handle->dither);
  RuvoLinearResampler_Free(handle->far_decimator);
  RuvoLinearResampler_Free(handle->near_decimator);
  RuvoRingBuffer_Free(handle->far_ring);
  RuvoRingBuffer_Free(handle->near_ring);
  RuvoAudioFingerprint_Free(handle->far_fingerprint);
  RuvoAudioFingerprint_Free(handle->near_fingerprint);
  RuvoMemory_Free(handle->far_activity.values);
  RuvoMemory_Free(handle->far_input);
  RuvoMemory_Free(handle->near_input);
  RuvoMemory_Free(handle->far_decimated);
  RuvoMemory_Free(handle->near_decimated);
  RuvoMemory_Free(handle->dither_samples);
  RuvoMemory_Free(handle);
}

void RuvoDelayEstimatorAfp_Reset(RuvoDelayEstimatorAfp* handle, bool full) {
  if (!handle)
    return;
  RuvoDelayEstimatorAfp* h = handle;
  h->candidate_count = 0;
  h->samples_processed = 0;
  h->silent_hops = 0;
  h->active_hops = 0;
  h->far_silent = 0;
  h->confidence = 0.0f;
  h->stable = 0;
  // Without full, the old delay is kept, so the next calls use the wider windows meant for a known
  // delay.
  if (full) {
    h->candidate = -1;
    h->delay = -1;
  }
  AfpClearHistory(&h->far_history);
  AfpClearHistory(&h->near_history);
  memset(h->lag_score, 0, kAfpLagScores * sizeof(float));
  RuvoNoiseGenerator_Reset(h->dither);
  RuvoRingBuffer_Init(h->far_ring);
  RuvoRingBuffer_Init(h->near_ring);
  RuvoAudioFingerprint_Reset(h->far_fingerprint);
  RuvoAudioFingerprint_Reset(h->near_fingerprint);
  h->far_level.level = kAfpStartLevel;
  AfpAverageReset(&h->far_activity);
  h->evaluations = 0;
}

int RuvoDelayEstimatorAfp_Process(RuvoDelayEstimatorAfp* handle, const int16_t* far,
                                  const int16_t* near, int in_rate, int in_channels,
                                  int samples) {
  if (!handle || !far || !near || in_rate <= 0 || in_channels != 1 || samples <= 0 ||
      samples > kAfpBlock || static_cast<int64_t>(samples) * kAfpRate / in_rate + 1 > kAfpBlock)
    return 0;
  RuvoDelayEstimatorAfp* h = handle;
  // Only the far signal is dithered before decimation; near is copied unchanged.
  RuvoNoiseGenerator_Generate(h->dither, h->dither_samples, samples);
  for (int i = 0; i < samples; ++i) {
    // Truncated toward zero and clamped.
    const float x = static_cast<float>(far[i]) + h->dither_samples[i];
    h->far_input[i] = static_cast<int16_t>(x > 32767.0f ? 32767.0f : (x < -32768.0f ? -32768.0f : x));
  }
  memcpy(h->near_input, near, static_cast<size_t>(samples) * sizeof(int16_t));

  const int far_count = RuvoLinearResampler_Process(h->far_decimator, h->far_input, in_rate,
                                                    kAfpRate, samples, h->far_decimated);
  // Returning before near is decimated keeps the two decimators in step when a rate is refused.
  if (far_count < 0)
    return 0;
  const int near_count = RuvoLinearResampler_Process(h->near_decimator, h->near_input, in_rate,
                                                     kAfpRate, samples, h->near_decimated);
  h->samples_processed += far_count;
  RuvoRingBuffer_WriteAudioData(h->far_ring, h->far_decimated, static_cast<size_t>(far_count));
  RuvoRingBuffer_WriteAudioData(h->near_ring, h->near_decimated,
                                static_cast<size_t>(near_count > 0 ? near_count : 0));

  const size_t far_available = RuvoRingBuffer_AvailableRead(h->far_ring);
  const size_t near_available = RuvoRingBuffer_AvailableRead(h->near_ring);
  const int hops =
      static_cast<int>((far_available < near_available ? far_available : near_available) / kAfpHop);
  // A call that completes no hop keeps this at -90, below kAfpEvaluateLevel, so it never
  // evaluates.
  float loudest = -90.0f;
  for (int i = 0; i < hops; ++i) {
    const float level = AfpTakeHop(h);
    loudest = level > loudest ? level : loudest;
  }

  // Read before the resize below, so the call that changes the window still evaluates with the old
  // share.
  const float activity = AfpAverageMean(&h->far_activity);
  int w = kAfpWindowSearching;
  float t = kAfpThreshold;
  // While searching, a short window with threshold 0.6 is used. With a reported delay the window
  // is 30, or 25 with threshold 0.67 when the far end is silent. A silent far end can still be
  // evaluated if its level and activity pass.
  if (h->delay >= 0) {
    w = h->far_silent == 1 ? kAfpWindowFarSilent : kAfpWindow;
    t = h->far_silent == 1 ? kAfpThresholdFarSilent : kAfpThreshold;
  }
  // Changing the window clears the average. For example, when the first delay switches it from 20
  // to 30, evaluation pauses until 13 active hops have been counted.
  AfpAverageResize(&h->far_activity, w);
  if (!(loudest > kAfpEvaluateLevel) || !(activity > kAfpMinActivity) ||
      h->near_history.count < w || h->far_history.count < w + 2)
    return 0;
  return AfpEvaluate(h, w, t);
}

void RuvoDelayEstimatorAfp_GetDelay(const RuvoDelayEstimatorAfp* handle, float* delay_ms) {
  if (handle && delay_ms) {
    const float ms = AfpHopsToMs(handle->delay);
    *delay_ms = ms > 0.0f ? ms : 0.0f;
  }
}

void RuvoDelayEstimatorAfp_GetConfidence(const RuvoDelayEstimatorAfp* handle, float* value) {
  if (handle && value)
    *value = handle->confidence;
}

void RuvoDelayEstimatorAfp_GetStable(const RuvoDelayEstimatorAfp* handle, int* value) {
  if (handle && value)
    *value = handle->stable;
}

RuvoDelayEstimatorAfpState RuvoDelayEstimatorAfp_GetState(const RuvoDelayEstimatorAfp* handle) {
  // A NULL handle yields -1 for delay and candidate and zero for everything else.
  RuvoDelayEstimatorAfpState s = {-1, -1, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0, 0, 0};
  if (!handle)
    return s;
  s.delay = handle->delay;
  s.candidate = handle->candidate;
  s.candidate_count = handle->candidate_count;
  s.far_silent = handle->far_silent;
  s.silent_hops = handle->silent_hops;
  s.active_hops = handle->active_hops;
  s.activity_window = handle->far_activity.length;
  s.activity = AfpAverageMean(&handle->far_activity);
  s.far_level = handle->far_level.level;
  s.evaluations = handle->evaluations;
  s.far_history_count = handle->far_history.count;
  s.near_history_count = handle->near_history.count;
  return s;
}

const struct RuvoLinearResampler* RuvoDelayEstimatorAfp_GetFarDecimator(
    const RuvoDelayEstimatorAfp* handle) {
  // The decimator stays owned by the handle and is freed with it.
  return handle ? handle->far_decimator : NULL;
}

const struct RuvoAudioFingerprint* RuvoDelayEstimatorAfp_GetFarFingerprint(
    const RuvoDelayEstimatorAfp* handle) {
  return handle ? handle->far_fingerprint : NULL;
}
