/*
 * Adaptive gain control for blocks of 16-bit PCM, applied to mono or interleaved stereo. Each
 * Process call first applies the gain chosen on earlier blocks, ramped from the previous gain and
 * passed per channel through a soft limiter. It then measures the result, updates a hysteresis
 * speech state fed by SetSpeechProbability, and turns the measurement into raise and lower
 * evidence that may move the gain by a few dB for later blocks. SetLevel picks a preset that sets
 * the target band, gain range and holds; until then the level is -1 and Process leaves audio
 * untouched. Reset clears the running state but keeps the preset.
 */
#include "src/agc/agc_adaptive.h"

#include <math.h>
#include <string.h>

#include "src/agc/soft_limiter.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

namespace {

// Size of the peak hold's array; the presets' hold lengths of 210 and 50 must not exceed it, since
// values is indexed up to length - 1.
constexpr int kAgcHoldCapacity = 210;
constexpr float kAgcHoldStartDb = -90.0f;
constexpr float kAgcEnvelopeStartDb = -90.0f;
// The measuring envelope falls 0.015 dB per sample.
constexpr float kAgcEnvelopeDecayDb = 0.015f;
// Speech runs longer than this many blocks switch the speech state.
constexpr int kAgcSpeechHysteresis = 10;
// Blocks without speech after which the raise evidence is dropped (5 s).
constexpr int kAgcRaiseMemoryBlocks = 500;
// A gain change is logged only once it moves more than this far from the last logged value.
constexpr float kAgcLogStepDb = 4.0f;

struct AgcPreset {
  float upper_db;
  float lower_db;
  float max_gain_db;
  float min_gain_db;
  float raise_threshold;
  float raise_hold;
  int hold_length;
};

// Columns: upper and lower band bound in dB, gain range in dB, raise score threshold, blocks to
// wait between increases, and peak hold length. Preset 2, for example, allows gain from 0 dB (1.0)
// to 10 dB (about 3.16) and needs a raise score of 30.
constexpr AgcPreset kAgcPresets[3] = {
    {-9.0f, -12.0f, 4.0f, -6.0f, 100.0f, 60.0f, 210},
    {-5.5f, -9.0f, 16.0f, -8.0f, 100.0f, 60.0f, 210},
    {-4.0f, -8.0f, 10.0f, 0.0f, 30.0f, 20.0f, 50},
};

}  // namespace

// The largest level of the last `length` pushes that did not set a new
// maximum, renewed each time the window fills; a higher push takes over at
// once.
struct RuvoAgcPeakHold {
  float values[kAgcHoldCapacity];
  int32_t length;
  int32_t index;
  float held;
};

namespace {

// The length is kept; only the contents restart, with held at -90 dB, so the first push above -90
// takes over at once.
void AgcPeakHoldReset(RuvoAgcPeakHold* hold) {
  memset(hold->values, 0, sizeof(hold->values));
  hold->index = 0;
  hold->held = kAgcHoldStartDb;
}

// Example with length 3 and held at -10: pushes of -20, -15 and -12 fill the window, and held
// drops to -12. A push of -8 at any point sets held to -8 at once and restarts the window. Entries
// past length are never read, so a shorter length uses the front of the array.
float AgcPeakHoldPush(RuvoAgcPeakHold* hold, float value) {
  if (value > hold->held) {
    hold->held = value;
    hold->index = 0;
    return hold->held;
  }
  hold->values[hold->index++] = value;
  if (hold->index >= hold->length) {
    float m = hold->values[0];
    for (int i = 1; i < hold->length; ++i)
      m = hold->values[i] > m ? hold->values[i] : m;
    hold->held = m;
    hold->index = 0;
  }
  return hold->held;
}

}  // namespace

struct RuvoAgcAdaptive {
  int32_t level;
  int32_t frame_count;
  uint8_t speech;
  int32_t speech_run;
  int32_t silence_run;
  uint8_t speech_state;
  int32_t silence_blocks;
  // Evidence scores compared against raise_threshold and lower_threshold; both return to 0
  // whenever a step is decided.
  float raise_score;
  float lower_score;
  // Blocks counted since the last change that was taken, compared against raise_hold and
  // lower_hold.
  float blocks_since_change;
  RuvoAgcPeakHold peak_hold;
  RuvoSoftLimiter limiter[2];
  int32_t raise_count;
  int32_t lower_count;
  // Linear gain for the next block, set by AgcUpdateGain, Reset and, before the first block,
  // SetGain.
  float gain;
  // Gain in effect at the end of the previous block; the next block's ramp starts from it.
  float applied_gain;
  // Per-sample measuring envelope in dB, carried over from block to block.
  float envelope_db;
  float fixed_gain_db;
  float max_gain;
  float min_gain;
  float logged_gain_db;
  float upper_db;
  float lower_db;
  float raise_step_scale;
  float raise_threshold;
  float lower_step;
  float lower_threshold;
  float raise_hold;
  float lower_hold;
};

namespace {

// One channel of the gain stage: the gain ramped from g0 to g1 over the
// first half of the block, the soft limiter, and a scale that brings an
// overload back to full scale from the first zero crossing on, where the
// change in gain cannot make a step.
void AgcGainStage(float* x, int n, float g0, float g1, RuvoSoftLimiter* limiter, int rate) {
  // Example with n = 160, g0 = 1 and g1 = 2: half is 80 and slope is 0.0125, so sample 40 is
  // scaled by 1.5 and samples 80 onward by 2.
  if (fabsf(g1 - g0) <= 1e-10f) {
    for (int i = 0; i < n; ++i)
      x[i] *= g1;
  } else {
    const int half = n / 2;
    const float slope = half > 0 ? (g1 - g0) / static_cast<float>(half) : 0.0f;
    for (int i = 0; i < half; ++i)
      x[i] *= g0 + static_cast<float>(i) * slope;
    for (int i = half; i < n; ++i)
      x[i] *= g1;
  }
  RuvoSoftLimiter_Process(limiter, x, rate, n, x);
  const float peak = RuvoMath_MaxAbs(x, n);
  if (peak > 32767.0f) {
    const float scale = 32767.0f / (peak + 1e-10f);
    // Scaling starts at the first sample whose sign differs from the one before it, and zero
    // samples count as neither sign. With no such crossing in the block, i ends at n and nothing
    // is scaled.
    int i = 1;
    while (i < n && !((x[i] > 0.0f && x[i - 1] < 0.0f) || (x[i] < 0.0f && x[i - 1] > 0.0f)))
      ++i;
    for (; i < n; ++i)
      x[i] *= scale;
  }
}

void AgcApplyGain(RuvoAgcAdaptive* handle, int16_t* pcm, int rate, int channels, int samples) {
  // block holds samples * channels values, and Process keeps that within
  // RUVO_AGC_ADAPTIVE_MAX_SAMPLES.
  float block[RUVO_AGC_ADAPTIVE_MAX_SAMPLES];
  if (channels == 1) {
    RuvoMath_S16ToFloat(block, pcm, samples, 1.0f);
    AgcGainStage(block, samples, handle->applied_gain, handle->gain, &handle->limiter[0], rate);
    RuvoMath_FloatToS16(pcm, block, samples, 1.0f);
  } else if (channels == 2) {
    float planes[2 * RUVO_MATH_PLANE_STRIDE];
    RuvoMath_S16ToFloat(block, pcm, 2 * samples, 1.0f);
    // Each channel gets its own plane at a fixed stride and its own limiter, so limiter state
    // stays per channel across blocks.
    RuvoMath_Deinterleave(planes, block, 2, samples);
    for (int c = 0; c < 2; ++c) {
      AgcGainStage(planes + c * RUVO_MATH_PLANE_STRIDE, samples, handle->applied_gain, handle->gain,
                   &handle->limiter[c], rate);
    }
    RuvoMath_Interleave(block, planes, 2, samples);
    RuvoMath_FloatToS16(pcm, block, 2 * samples, 1.0f);
  }
  // The next block ramps from this value, so a gain change is spread over only the first block
  // that uses it.
  handle->applied_gain = handle->gain;
}

struct AgcMeasure {
  float peak_db;
  float level_db;
};

// Peak and level of what the gain control hears: the processed block with
// preset 2, otherwise the largest input sample of each frame at the gain
// just applied.
AgcMeasure AgcMeasureBlock(RuvoAgcAdaptive* handle, const int16_t* input, const int16_t* output,
                           int channels, int samples) {
  float x[RUVO_AGC_ADAPTIVE_MAX_SAMPLES];
  if (handle->level == 2) {
    RuvoMath_S16ToFloat(x, output, samples, 1.0f);
  } else {
    for (int i = 0; i < samples; ++i) {
      // The largest is the signed maximum across channels, not the largest magnitude.
      int16_t largest = input[i * channels];
      for (int c = 1; c < channels; ++c)
        largest = input[i * channels + c] > largest ? input[i * channels + c] : largest;
      x[i] = static_cast<float>(largest) * handle->gain;
    }
  }
  int16_t clamped[RUVO_AGC_ADAPTIVE_MAX_SAMPLES];
  // Rounded to 16 bits for the peak and RMS measure; the envelope below uses the unrounded x.
  RuvoMath_FloatToS16(clamped, x, samples, 1.0f);
  const RuvoPeakRmsDb peak_rms = RuvoMath_S16PeakRmsDb(clamped, samples);
  float envelope_sum = 0.0f;
  // Example: an envelope at -20 dB, over a 160-sample block whose samples stay below it, falls
  // 0.015 dB per sample to -22.4 dB, for a mean near -21.2 dB.
  for (int i = 0; i < samples; ++i) {
    const float level = RuvoMath_S16AmplitudeToDb(fabsf(x[i]));
    const float decayed = handle->envelope_db - kAgcEnvelopeDecayDb;
    handle->envelope_db = decayed > level ? decayed : level;
    envelope_sum += handle->envelope_db;
  }
  const float envelope_mean = envelope_sum / static_cast<float>(samples);
  // The level is the larger of RMS and the envelope mean, so after a loud sample the envelope
  // holds the level up for a while.
  return {peak_rms.peak_db, peak_rms.rms_db > envelope_mean ? peak_rms.rms_db : envelope_mean};
}

// speech_state turns to 1 on the 11th speech block in a row, when speech_run is 10 and so above 9,
// and back to 0 on the 11th non-speech block in a row. silence_blocks counts blocks with
// speech_state 0 from Reset on.
void AgcCountSpeech(RuvoAgcAdaptive* handle) {
  if (handle->speech) {
    if (handle->speech_run > kAgcSpeechHysteresis - 1)
      handle->speech_state = 1;
    handle->speech_run += 1;
    handle->silence_run = 0;
  } else {
    if (handle->silence_run > kAgcSpeechHysteresis - 1)
      handle->speech_state = 0;
    handle->speech_run = 0;
    handle->silence_run += 1;
  }
  handle->silence_blocks = handle->speech_state ? 0 : handle->silence_blocks + 1;
}

// The gain step in dB this block asks for: evidence for a decrease gathers
// fast while the output is high, evidence for an increase slowly while it is
// low and speech goes on.
float AgcDecideStep(RuvoAgcAdaptive* handle, AgcMeasure m) {
  const float upper = handle->upper_db;
  const float lower = handle->lower_db;
  bool in_band = false;
  bool low = false;
  bool high = true;
  // A peak above the upper bound leaves only high set, so such a block always adds lower evidence
  // and clears the raise score.
  if (!(m.peak_db > upper)) {
    in_band = lower < m.level_db && m.level_db < upper;
    // A level between lower + 1.5 and lower + 2 is both low and high; high wins below and clears
    // the raise score.
    low = m.peak_db < upper && (m.level_db < -26.0f || m.level_db < lower + 2.0f);
    high = m.level_db > lower + 1.5f;
  }
  if (handle->silence_blocks > kAgcRaiseMemoryBlocks)
    handle->raise_score = 0.0f;
  // A block inside the band changes neither score nor the peak hold.
  if (in_band)
    return 0.0f;

  const float held = AgcPeakHoldPush(&handle->peak_hold, m.level_db);
  float raise = -1.0f;
  if (low) {
    if (!handle->speech_state)
      raise = 0.0f;
    else if (held < -18.0f)
      raise = 5.0f;
    else if (held < -12.0f)
      raise = 4.0f;
    else if (held < -9.0f)
      raise = 3.0f;
    else
      raise = 1.0f;
  }
  handle->raise_score = high ? 0.0f : fmaxf(0.0f, handle->raise_score + raise);
  // Example: with the peak above -2 dB, each high block adds 3, so the lower score reaches 8 on
  // the third block. With a lower peak it takes eight blocks, and each block that is not high
  // takes 0.5 back.
  const float lower_evidence = high ? (m.peak_db > -2.0f ? 3.0f : 1.0f) : -0.5f;
  handle->lower_score = fmaxf(0.0f, handle->lower_score + lower_evidence);

  float step = 0.0f;
  // With the values set in Create, lower_step * 1.6 is -0.72 dB. Far above the band the step
  // grows: preset 1 (upper -5.5) with a level of -3 gives upper + 1.5 - level = -1, so the step is
  // -1 dB. The step always stays between -2 and -0.72 dB.
  if (handle->lower_score >= handle->lower_threshold) {
    step = handle->lower_step * 1.6f;
    if (m.level_db > upper + 1.5f)
      step = fminf(fmaxf(upper + 1.5f - m.level_db, -2.0f), -0.72f);
    handle->lower_count += 1;
  } else if (handle->raise_score >= handle->raise_threshold) {
    if (held <= upper) {
      float base = 1.6f;
      if (handle->speech_state) {
        if (held < -23.0f)
          base = 6.4f;
        else if (held < -18.0f)
          base = 4.8f;
        else if (held < -12.0f)
          base = 3.2f;
      }
      step = handle->raise_step_scale * base;
    }
    handle->raise_count += 1;
  } else {
    return 0.0f;
  }
  // Both scores restart after any decision, so the next step needs evidence gathered anew.
  handle->raise_score = 0.0f;
  handle->lower_score = 0.0f;
  return step;
}

// Takes the step unless a hold since the last change forbids it: the first
// two increases go through at once (`earlier_raises` counts the increase
// decisions before this block's), later ones wait for the raise hold.
void AgcUpdateGain(RuvoAgcAdaptive* handle, float step_db, int32_t earlier_raises) {
  handle->blocks_since_change += 1.0f;
  const float candidate = handle->gain * powf(10.0f, step_db / 20.0f);
  // With a step of 0 the candidate equals gain, so it is taken only while earlier_raises < 2; then
  // the gain is re-clamped to the preset range and the hold counter restarts on every block.
  // Decreases wait for lower_hold, which SetLevel sets to 0, so any decrease goes through because
  // the counter is at least 1 here.
  const bool take =
      earlier_raises < 2 ||
      (candidate < handle->gain && handle->blocks_since_change > handle->lower_hold) ||
      (candidate > handle->gain && handle->blocks_since_change > handle->raise_hold);
  if (!take)
    return;
  // Clamped to [min_gain, max_gain]: with preset 2, a candidate of 4.0 becomes about 3.16.
  handle->gain =
      candidate > handle->max_gain ? handle->max_gain : fmaxf(candidate, handle->min_gain);
  handle->blocks_since_change = 0.0f;
}

}  // namespace

RuvoAgcAdaptive* RuvoAgcAdaptive_Create(void) {
  RuvoAgcAdaptive* handle =
      static_cast<RuvoAgcAdaptive*>(RuvoMemory_Calloc(1, sizeof(RuvoAgcAdaptive)));
  if (!handle)
    return NULL;
  // -1 keeps Process a pass-through until SetLevel picks a preset.
  handle->level = -1;
  handle->peak_hold.length = kAgcHoldCapacity;
  // These step and threshold values are set here and not by Reset, so a Reset keeps them.
  handle->raise_step_scale = 0.53f;
  handle->lower_step = -0.45f;
  handle->lower_threshold = 8.0f;
  RuvoAgcAdaptive_Reset(handle);
  return handle;
}

void RuvoAgcAdaptive_Free(RuvoAgcAdaptive* handle) {
  RuvoMemory_Free(handle);
}

void RuvoAgcAdaptive_Reset(RuvoAgcAdaptive* handle) {
  if (!handle)
    return;
  handle->frame_count = 0;
  handle->speech = 0;
  handle->speech_run = 0;
  handle->silence_run = 0;
  handle->speech_state = 0;
  handle->silence_blocks = 0;
  handle->raise_score = 0.0f;
  handle->lower_score = 0.0f;
  handle->blocks_since_change = 0.0f;
  handle->raise_count = 0;
  handle->lower_count = 0;
  AgcPeakHoldReset(&handle->peak_hold);
  RuvoSoftLimiter_Reset(&handle->limiter[0]);
  RuvoSoftLimiter_Reset(&handle->limiter[1]);
  // Gain restarts at 1.0 (0 dB); level, the preset values and fixed_gain_db are kept.
  handle->gain = 1.0f;
  handle->applied_gain = 1.0f;
  handle->logged_gain_db = 0.0f;
  handle->envelope_db = kAgcEnvelopeStartDb;
}

void RuvoAgcAdaptive_SetLevel(RuvoAgcAdaptive* handle, int level) {
  if (!handle)
    return;
  if (level < -1 || level > 2) {
    // Such a level would run the gain control without limits, which mutes.
    RUVO_LOG(RUVO_LOG_ORDINARY, "agc: level %d is not a preset, keeping level %d", level,
             handle->level);
    return;
  }
  if (level >= 0) {
    const AgcPreset& preset = kAgcPresets[level];
    handle->upper_db = preset.upper_db;
    handle->lower_db = preset.lower_db;
    handle->max_gain = powf(10.0f, preset.max_gain_db / 20.0f);
    handle->min_gain = powf(10.0f, preset.min_gain_db / 20.0f);
    handle->raise_threshold = preset.raise_threshold;
    handle->raise_hold = preset.raise_hold;
    handle->lower_threshold = 8.0f;
    handle->lower_hold = 0.0f;
    // Presets 0 and 1 share the 210 hold length, so switching between them keeps the held level,
    // while moving to or from preset 2 restarts it.
    if (handle->peak_hold.length != preset.hold_length) {
      handle->peak_hold.length = preset.hold_length;
      AgcPeakHoldReset(&handle->peak_hold);
    }
  }
  // Level -1 only sets level and leaves the preset values in place, while Process passes audio
  // through.
  handle->level = level;
}

void RuvoAgcAdaptive_SetGain(RuvoAgcAdaptive* handle, float gain_db) {
  if (!handle)
    return;
  handle->fixed_gain_db = gain_db;
  // Only before the first processed block after Create or Reset does the value become the starting
  // gain; after that it is stored and the adaptive gain is left alone.
  if (handle->frame_count == 0)
    handle->gain = powf(10.0f, gain_db / 20.0f);
}

void RuvoAgcAdaptive_SetSpeechProbability(RuvoAgcAdaptive* handle, float probability) {
  if (handle)
    handle->speech = probability - 0.7f > 0.00001f;
}

void RuvoAgcAdaptive_GetLevel(const RuvoAgcAdaptive* handle, int* level) {
  if (handle && level)
    *level = handle->level;
}

void RuvoAgcAdaptive_GetGainDb(const RuvoAgcAdaptive* handle, float* gain_db) {
  if (gain_db)
    *gain_db = handle ? RuvoMath_AmplitudeToDb(handle->gain) : 0.0f;
}

int RuvoAgcAdaptive_Process(RuvoAgcAdaptive* handle, int16_t* pcm, int rate, int channels,
                            int samples) {
  // samples counts frames per channel, so this check keeps samples * channels within
  // RUVO_AGC_ADAPTIVE_MAX_SAMPLES, the size of the local buffers.
  if (!handle || !pcm || channels < 1 || samples < 1 ||
      samples > RUVO_AGC_ADAPTIVE_MAX_SAMPLES / channels || rate < 1000)
    return -1;
  if (handle->level < 0)
    return 0;
  int16_t input[RUVO_AGC_ADAPTIVE_MAX_SAMPLES];
  // The untouched input is kept because presets 0 and 1 measure from it after pcm has been
  // overwritten.
  memcpy(input, pcm, sizeof(int16_t) * static_cast<size_t>(samples * channels));

  AgcApplyGain(handle, pcm, rate, channels, samples);
  const AgcMeasure measure = AgcMeasureBlock(handle, input, pcm, channels, samples);
  AgcCountSpeech(handle);
  // Captured before AgcDecideStep, which may increment raise_count for this block.
  const int32_t earlier_raises = handle->raise_count;
  AgcUpdateGain(handle, AgcDecideStep(handle, measure), earlier_raises);

  const float gain_db = RuvoMath_AmplitudeToDb(handle->gain);
  // Example: with 0 dB last logged, a gain of 4.3 dB is logged and becomes the new reference, so
  // the next log needs more than 8.3 dB or less than 0.3 dB.
  if (fabsf(gain_db - handle->logged_gain_db) > kAgcLogStepDb) {
    // The timestamp counts each block as 10 ms.
    RUVO_LOG(RUVO_LOG_EBU_R128_STATUS, "agc: pts %d ms, gain changed to %d db",
             handle->frame_count * 10, static_cast<int>(gain_db));
    handle->logged_gain_db = gain_db;
  }
  handle->frame_count += 1;
  return 0;
}

void RuvoAgcAdaptive_GetStatus(const RuvoAgcAdaptive* handle, RuvoAgcAdaptiveStatus* status) {
  if (!handle || !status)
    return;
  status->frame_count = handle->frame_count;
  status->speech_state = handle->speech_state;
  status->silence_blocks = handle->silence_blocks;
  status->raise_score = handle->raise_score;
  status->lower_score = handle->lower_score;
  status->raise_count = handle->raise_count;
  status->lower_count = handle->lower_count;
  status->held_db = handle->peak_hold.held;
  status->max_gain = handle->max_gain;
  status->min_gain = handle->min_gain;
}
