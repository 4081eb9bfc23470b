/*
 * Applies an automatic gain to 16-bit audio of one or two channels so that speech approaches a
 * target loudness, then runs a soft limiter on each channel. Process collects interleaved frames
 * in a ring until a whole block is present. For each block it takes the peak and runs an
 * idle/active state machine. Active blocks feed a loudness meter, and the meter's short-term and
 * integrated readings set a desired gain. That gain is approached sample by sample through one of
 * four smoothing rates. Speech and music probabilities must be set again before each block,
 * because every decision clears them.
 */
#include "src/agc/agc_ebur128.h"

#include <math.h>
#include <string.h>

#include "src/agc/soft_limiter.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_ring_buffer.h"

namespace {

// The ring, the block copy and the limiters are sized for this many channels, and Process refuses
// any higher count.
constexpr int kEbuChannels = 2;
// The ring capacity holds one stereo block; a mono block fills only half of it.
constexpr int kEbuBlockSamples = kEbuChannels * RUVO_AGC_EBUR128_BLOCK;
// No reading available.
constexpr float kEbuNoLoudness = -200.0f;
// A status line is logged only after the smoothed gain has moved more than this many dB since the
// last line.
constexpr float kEbuLogStepDb = 1.0f;

}  // namespace

struct RuvoAgcEbuR128 {
  // 0 while idle, when the noise floor is tracked; 1 while active, when blocks feed the meter and
  // new gains are computed.
  int32_t state;
  RuvoLoudnessMeter* meter;
  RuvoSoftLimiter limiter[kEbuChannels];
  // Frames wait here across calls until a whole block of the current layout is present.
  RuvoRingBuffer* block_ring;
  float target_lufs;
  float max_gain_db;
  float min_gain_db;
  float onset_margin_db;
  // Blocks in a row without speech, at a peak of at least quiet_peak, that end the active state.
  int32_t release_blocks;
  // Blocks in a row with a peak below quiet_peak that end the active state, whatever the speech
  // probability.
  int32_t quiet_blocks;
  // 328 / 32768 is about 0.01, so this is roughly -40 dBFS.
  float quiet_peak;
  float floor_rate_fast;
  float floor_rate_slow;
  int32_t floor_fast_blocks;
  float floor_min_dbfs;
  float speech_threshold;
  float speech_threshold_music;
  float desired_gain_db;
  float smooth_gain_db;
  // The gain kept for idle blocks; it is set from the smoothed gain when the active state ends.
  float held_gain_db;
  // The last loudness gain, used as a fallback while the meter has no reading yet.
  float last_desired_db;
  // Per-sample rates: fall, rise, fall with music, rise with music.
  float smoothing[4];
  int32_t music;
  // The peak level in sample units; it stays 0 until the first idle block seeds it.
  float noise_floor;
  int32_t block_count;
  int32_t active_blocks;
  int32_t speech_absent_blocks;
  int32_t quiet_peak_blocks;
  // Stays -1 until set; -1 never exceeds a threshold, so an unset block counts as no speech.
  float speech_probability;
  float music_probability;
  float logged_gain_db;
  // The layout and rate the partial block in the ring was written in.
  int32_t ring_channels;
  int32_t ring_rate;
  // The completed block, copied out of the ring for the peak search and the meter.
  int16_t block[kEbuBlockSamples];
  float work[RUVO_AGC_EBUR128_MAX_SAMPLES];
  float planes[kEbuChannels * RUVO_MATH_PLANE_STRIDE];
};

namespace {

// Freezes the gain reached so far, so that idle blocks keep it rather than jumping.
void EbuEndActiveState(RuvoAgcEbuR128* handle) {
  handle->held_gain_db = handle->smooth_gain_db;
  handle->state = 0;
  handle->active_blocks = 0;
  handle->speech_absent_blocks = 0;
}

// Runs the state machine on a block's peak; true when the block is active
// (its speech enters the meter).
bool EbuStepState(RuvoAgcEbuR128* handle, float peak, float threshold) {
  const bool speech = handle->speech_probability > threshold;
  if (handle->state == 1) {
    // A loud enough block keeps the state, but without speech only until release_blocks of them.
    if (peak >= handle->quiet_peak) {
      handle->quiet_peak_blocks = 0;
      if (speech) {
        handle->speech_absent_blocks = 0;
        return true;
      }
      handle->speech_absent_blocks += 1;
      if (handle->speech_absent_blocks >= handle->release_blocks) {
        EbuEndActiveState(handle);
        return false;
      }
      return true;
    }
    // Quiet blocks end the state after quiet_blocks of them, even while speech is reported.
    handle->quiet_peak_blocks += 1;
    if (handle->quiet_peak_blocks >= handle->quiet_blocks) {
      EbuEndActiveState(handle);
      handle->quiet_peak_blocks = 0;
      return false;
    }
    return true;
  }
  // Converts floor_min_dbfs to sample units: -40 dBFS gives 0.01 x 32768, about 327.7.
  const float floor_min = powf(10.0f, handle->floor_min_dbfs / 20.0f) * 32768.0f;
  if (handle->noise_floor < 1e-9f) {
    handle->noise_floor = floor_min;
  } else {
    // Fast tracking for the first floor_fast_blocks blocks, slow after that. For example, a floor
    // of 400 and a peak of 1000 at rate 0.1 give 460.
    const float rate = handle->block_count < handle->floor_fast_blocks ? handle->floor_rate_fast
                                                                       : handle->floor_rate_slow;
    handle->noise_floor += (fmaxf(floor_min, peak) - handle->noise_floor) * rate;
  }
  // The margin of 9 dB is a factor of about 2.82. With the seeded floor of 327.7, onset needs a
  // peak above about 923 together with speech.
  if (peak > powf(10.0f, handle->onset_margin_db / 20.0f) * handle->noise_floor && speech) {
    handle->state = 1;
    handle->active_blocks = 0;
    handle->speech_absent_blocks = 0;
    handle->quiet_peak_blocks = 0;
    return true;
  }
  return false;
}

void EbuDecideBlock(RuvoAgcEbuR128* handle, int channels) {
  const float peak = RuvoMath_S16MaxAbs(handle->block, channels * RUVO_AGC_EBUR128_BLOCK);
  // The music flag is decided anew on each block and also selects the smoothing rates used until
  // the next block.
  handle->music = handle->music_probability > 0.5f;
  const float threshold = handle->music ? handle->speech_threshold_music : handle->speech_threshold;
  const bool active = EbuStepState(handle, peak, threshold);
  handle->block_count += 1;
  // The meter cuts the block into its own 100 ms blocks (three at 16 kHz).
  if (active)
    RuvoLoudnessMeter_AddFrames(handle->meter, handle->block, channels, RUVO_AGC_EBUR128_BLOCK);

  // These stay at kEbuNoLoudness when the meter has nothing to report.
  float short_term = kEbuNoLoudness;
  float integrated = kEbuNoLoudness;
  RuvoLoudnessMeter_GetShortTerm(handle->meter, &short_term);
  RuvoLoudnessMeter_GetIntegrated(handle->meter, &integrated);
  // Idle blocks, and a block that has just ended the active state, keep the held gain.
  float gain = handle->held_gain_db;
  if (handle->state == 1) {
    gain = RuvoAgcEbuR128_LoudnessGainDb(short_term, integrated, handle->target_lufs,
                                         handle->last_desired_db);
    handle->last_desired_db = gain;
    // The onset block's gain is not held, so a single active block does not replace the held gain.
    if (handle->active_blocks > 0)
      handle->held_gain_db = gain;
    handle->active_blocks += 1;
  }
  // Clamped to [min_gain_db, max_gain_db] whether the gain came from the meter or from the held
  // value.
  handle->desired_gain_db = fminf(fmaxf(gain, handle->min_gain_db), handle->max_gain_db);

  if (fabsf(handle->smooth_gain_db - handle->logged_gain_db) > kEbuLogStepDb) {
    RUVO_LOG(RUVO_LOG_EBU_R128_STATUS,
             "ebur128 agc: state=%d, desired_gain=%.1f dB, smooth_gain=%.1f dB, st_lufs=%.1f, "
             "lt_lufs=%.1f, peak_db=%.1f, music=%d",
             handle->state, handle->desired_gain_db, handle->smooth_gain_db, short_term, integrated,
             20.0 * log10(peak / 32768.0 + 1e-9), handle->music);
    handle->logged_gain_db = handle->smooth_gain_db;
  }
  // Clearing both probabilities forces the caller to report them again for the next block; without
  // that they count as no speech and no music.
  handle->speech_probability = -1.0f;
  handle->music_probability = -1.0f;
}

// Moves the gain towards the desired one sample by sample and applies it to
// `frames` frames of `x`.
void EbuSmoothFrames(RuvoAgcEbuR128* handle, float* x, int channels, int frames) {
  const float desired = handle->desired_gain_db;
  const int music = handle->music ? 2 : 0;
  float gain = handle->smooth_gain_db;
  for (int i = 0; i < frames; ++i) {
    // Index 1 (rise) when the desired gain is at or above the current one, 0 (fall) otherwise,
    // plus 2 for music. Each sample closes that fraction of the gap in dB.
    gain += (desired - gain) * handle->smoothing[(desired >= gain ? 1 : 0) + music];
    const float amplitude = RuvoMath_DbToAmplitude(gain);
    for (int c = 0; c < channels; ++c)
      x[i * channels + c] *= amplitude;
  }
  handle->smooth_gain_db = gain;
}

}  // namespace

float RuvoAgcEbuR128_LoudnessGainDb(float short_term_lufs, float integrated_lufs, float target_lufs,
                                    float last_desired_db) {
  const bool has_short = short_term_lufs > kEbuNoLoudness;
  const bool has_integrated = integrated_lufs > kEbuNoLoudness;
  // Used only without any reading; it makes the result equal to last_desired_db, so the gain
  // holds. For example, a target of -14 and a last gain of 6 give a loudness of -20 and a gain of
  // 6.
  float loudness = target_lufs - last_desired_db;
  if (has_short && has_integrated)
    loudness = (short_term_lufs + integrated_lufs) / 2.0f;
  else if (has_short)
    loudness = short_term_lufs;
  else if (has_integrated)
    loudness = integrated_lufs;
  // The result is never negative. For example, short-term -20 and integrated -24 average to -22,
  // giving 8 dB against -14; a reading of -10 gives 0.
  return fmaxf(target_lufs - loudness, 0.0f);
}

RuvoAgcEbuR128* RuvoAgcEbuR128_Create(void) {
  RuvoAgcEbuR128* handle =
      static_cast<RuvoAgcEbuR128*>(RuvoMemory_Calloc(1, sizeof(RuvoAgcEbuR128)));
  if (!handle)
    return NULL;
  handle->meter = RuvoLoudnessMeter_Create();
  // The ring capacity is in int16_t samples, not frames.
  handle->block_ring = RuvoRingBuffer_Create(kEbuBlockSamples, sizeof(int16_t));
  if (!handle->meter || !handle->block_ring) {
    RuvoAgcEbuR128_Free(handle);
    return NULL;
  }
  handle->target_lufs = -14.0f;
  handle->max_gain_db = 30.0f;
  handle->min_gain_db = -10.0f;
  handle->onset_margin_db = 9.0f;
  handle->release_blocks = 5;
  handle->quiet_blocks = 3;
  handle->quiet_peak = 328.0f;
  handle->floor_rate_fast = 0.1f;
  handle->floor_rate_slow = 0.00166f;
  handle->floor_fast_blocks = 50;
  handle->floor_min_dbfs = -40.0f;
  handle->speech_threshold = 0.75f;
  handle->speech_threshold_music = 0.9f;
  handle->smoothing[0] = 0.006221652f;
  handle->smoothing[1] = 6.240606e-05f;
  handle->smoothing[2] = 3.1203032e-04f;
  handle->smoothing[3] = 3.0994415e-06f;
  // Reset sets the run state, the meter, the ring and the limiters; Create sets the tuning values
  // before it, and Reset leaves them.
  RuvoAgcEbuR128_Reset(handle);
  return handle;
}

void RuvoAgcEbuR128_Free(RuvoAgcEbuR128* handle) {
  if (!handle)
    return;
  RuvoLoudnessMeter_Free(handle->meter);
  RuvoRingBuffer_Free(handle->block_ring);
  RuvoMemory_Free(handle);
}

void RuvoAgcEbuR128_Reset(RuvoAgcEbuR128* handle) {
  if (!handle)
    return;
  handle->state = 0;
  handle->desired_gain_db = 0.0f;
  handle->smooth_gain_db = 0.0f;
  handle->held_gain_db = 0.0f;
  handle->last_desired_db = 0.0f;
  handle->noise_floor = 0.0f;
  handle->block_count = 0;
  handle->active_blocks = 0;
  handle->speech_absent_blocks = 0;
  handle->quiet_peak_blocks = 0;
  handle->music = 0;
  handle->logged_gain_db = 0.0f;
  handle->speech_probability = -1.0f;
  handle->music_probability = -1.0f;
  RuvoLoudnessMeter_Reset(handle->meter);
  RuvoRingBuffer_Init(handle->block_ring);
  RuvoSoftLimiter_Reset(&handle->limiter[0]);
  RuvoSoftLimiter_Reset(&handle->limiter[1]);
}

void RuvoAgcEbuR128_SetSpeechProbability(RuvoAgcEbuR128* handle, float probability) {
  if (handle && probability >= 0.0f)
    handle->speech_probability = probability;
}

void RuvoAgcEbuR128_SetMusicProbability(RuvoAgcEbuR128* handle, float probability) {
  if (handle && probability >= 0.0f)
    handle->music_probability = probability;
}

int RuvoAgcEbuR128_Process(RuvoAgcEbuR128* handle, int16_t* pcm, int rate, int channels,
                           int samples) {
  // Every value of the call must fit the work buffer; for stereo, samples is counted in frames, so
  // its limit is halved.
  if (!handle || !pcm || channels < 1 || channels > kEbuChannels || samples < 1 ||
      samples > RUVO_AGC_EBUR128_MAX_SAMPLES / channels || rate < 1000)
    return -1;
  // A partial block of another layout or rate is dropped: the meter weights
  // a whole block at the rate of the call that completes it.
  if (channels != handle->ring_channels || rate != handle->ring_rate) {
    RuvoRingBuffer_Init(handle->block_ring);
    handle->ring_channels = channels;
    handle->ring_rate = rate;
  }
  // The meter weights the call's rate; rates it cannot weight keep the last.
  RuvoLoudnessMeter_SetRate(handle->meter, rate);
  float* x = handle->work;
  RuvoMath_S16ToFloat(x, pcm, samples * channels, 1.0f);

  // Frames up to the one that completes a block take the gain decided
  // before it; that frame and the ones after it, the new one.
  const size_t block_samples = static_cast<size_t>(channels) * RUVO_AGC_EBUR128_BLOCK;
  int done = 0;
  while (done < samples) {
    // Frames still missing from the current block. For example, if 40 are missing in a call of
    // 160, 40 are taken and complete the block, and the remaining 120 start the next one.
    const int missing = static_cast<int>(
        (block_samples - RuvoRingBuffer_AvailableRead(handle->block_ring)) / channels);
    const int take = missing < samples - done ? missing : samples - done;
    RuvoRingBuffer_WriteAudioData(handle->block_ring, pcm + done * channels,
                                  static_cast<size_t>(take * channels));
    const bool complete = take == missing;
    // The completing frame is held back, so the gain decided from its block applies from that
    // frame onward.
    EbuSmoothFrames(handle, x + done * channels, channels, complete ? take - 1 : take);
    if (complete) {
      RuvoRingBuffer_ReadAudioData(handle->block_ring, handle->block, block_samples);
      EbuDecideBlock(handle, channels);
      // The completing frame is smoothed toward the new desired gain.
      EbuSmoothFrames(handle, x + (done + take - 1) * channels, channels, 1);
    }
    done += take;
  }

  // The limiters work on single planes, so stereo is split and then joined again; each channel
  // keeps its own limiter state.
  if (channels == 1) {
    RuvoSoftLimiter_Process(&handle->limiter[0], x, rate, samples, x);
  } else {
    RuvoMath_Deinterleave(handle->planes, x, channels, samples);
    for (int c = 0; c < channels; ++c) {
      float* plane = handle->planes + c * RUVO_MATH_PLANE_STRIDE;
      RuvoSoftLimiter_Process(&handle->limiter[c], plane, rate, samples, plane);
    }
    RuvoMath_Interleave(x, handle->planes, channels, samples);
  }
  // The gain and limiting were applied to the float copy, and this writes the result back into the
  // caller's buffer.
  RuvoMath_FloatToS16(pcm, x, samples * channels, 1.0f);
  return 0;
}

void RuvoAgcEbuR128_GetStatus(const RuvoAgcEbuR128* handle, RuvoAgcEbuR128Status* status) {
  if (!handle || !status)
    return;
  status->state = handle->state;
  status->music = handle->music;
  status->block_count = handle->block_count;
  status->noise_floor = handle->noise_floor;
  status->desired_gain_db = handle->desired_gain_db;
  status->smooth_gain_db = handle->smooth_gain_db;
  status->held_gain_db = handle->held_gain_db;
}

// Returns the meter owned by the handle; it is freed with the handle.
const RuvoLoudnessMeter* RuvoAgcEbuR128_GetMeter(const RuvoAgcEbuR128* handle) {
  return handle ? handle->meter : NULL;
}
