// EBU R128 gain control: aims speech at -14 LUFS. Measured on speech, its
// output stays about -16 to -17 LUFS, below that target: it gates on speech
// alone and limits after the gain. Blocks of 100 ms (4800
// frames at 48 kHz, at most that many above it) pass a small state machine
// driven by block peaks, a tracked noise floor and the speech probability;
// only blocks in which speech is active enter the loudness meter, and the
// desired gain follows the short-term and integrated loudness (amplifying
// only, up to +30 dB). The gain moves per sample with separate rise and fall
// rates, much slower while music is detected, and is held while no speech
// is active; the soft limiter follows on each channel.
//
// One thread; Process allocates nothing. A NULL handle is ignored.
#ifndef SRC_AGC_AGC_EBUR128_H_
#define SRC_AGC_AGC_EBUR128_H_

#include <stdint.h>

#include "src/agc/loudness_meter.h"

typedef struct RuvoAgcEbuR128 RuvoAgcEbuR128;

// The most frames in a block: 100 ms at 48 kHz.
#define RUVO_AGC_EBUR128_BLOCK 4800

// Samples one call may hold, all channels: 20 ms of 48 kHz stereo.
#define RUVO_AGC_EBUR128_MAX_SAMPLES 1920

RuvoAgcEbuR128* RuvoAgcEbuR128_Create(void);

void RuvoAgcEbuR128_Free(RuvoAgcEbuR128* handle);

// Back to idle at 0 dB: forgets the noise floor, the meter, a partial block
// and the limiters.
void RuvoAgcEbuR128_Reset(RuvoAgcEbuR128* handle);

// The probabilities of speech and of music for the block being collected;
// negative values are ignored. Each is forgotten when a block completes.
void RuvoAgcEbuR128_SetSpeechProbability(RuvoAgcEbuR128* handle, float probability);
void RuvoAgcEbuR128_SetMusicProbability(RuvoAgcEbuR128* handle, float probability);

// `samples` frames of 1 or 2 interleaved channels, in place. Returns 0, or -1
// (nothing done) for a NULL handle or buffer, another channel count, frames
// below 1, more than RUVO_AGC_EBUR128_MAX_SAMPLES values or a rate below
// 1000 Hz. A change of the channel count or the rate drops a partial block.
// The meter is told the call's rate (RuvoLoudnessMeter_SetRate).
int RuvoAgcEbuR128_Process(RuvoAgcEbuR128* handle, int16_t* pcm, int rate, int channels,
                           int samples);

// The loudness rule: the gain in dB that brings the mean of the readings
// (only one when the other is -200 or below, "none available") to the
// target; with neither, `last_desired_db` again. Never below 0.
float RuvoAgcEbuR128_LoudnessGainDb(float short_term_lufs, float integrated_lufs, float target_lufs,
                                    float last_desired_db);

// The decision state, for tests and diagnostics.
typedef struct RuvoAgcEbuR128Status {
  int state;  // 0 idle, 1 speech active
  int music;
  int block_count;
  float noise_floor;  // block-peak floor, 16-bit amplitude
  float desired_gain_db;
  float smooth_gain_db;
  float held_gain_db;
} RuvoAgcEbuR128Status;

void RuvoAgcEbuR128_GetStatus(const RuvoAgcEbuR128* handle, RuvoAgcEbuR128Status* status);

// The meter of the active blocks.
const RuvoLoudnessMeter* RuvoAgcEbuR128_GetMeter(const RuvoAgcEbuR128* handle);

#endif  // SRC_AGC_AGC_EBUR128_H_
