// Per-channel gain control: a fixed-point compressor for one mono channel,
// run once per 20 ms frame. A fast and a slow envelope of the peak energy of
// 16-sample subframes select a gain from a 32-entry level table (25 dB for
// quiet input down to -4 dB at full scale, ratio 8); the slow envelope falls
// only while speech is likely, so pauses and noise do not raise the gain. A
// gate pulls the gain towards the table's lowest entry while the input is
// steady, and the gain is interpolated sample by sample across each subframe.
// All arithmetic on the signal is 32-bit integer with arithmetic shifts.
//
// The owner creates one handle per channel and calls it from one thread; no
// locks. Process allocates nothing. A NULL handle is ignored everywhere.
#ifndef SRC_AGC_CHANNEL_GAIN_H_
#define SRC_AGC_CHANNEL_GAIN_H_

#include <stdint.h>

typedef struct RuvoChannelGain RuvoChannelGain;

// Samples one call may hold: 20 ms of 48 kHz stereo.
#define RUVO_CHANNEL_GAIN_MAX_SAMPLES 1920

// A reset handle, or NULL when it cannot be allocated.
RuvoChannelGain* RuvoChannelGain_Create(void);

void RuvoChannelGain_Free(RuvoChannelGain* handle);

// Forgets the envelopes, the gate and the gain (back to unity), takes the
// speech probability back to 1.0 and computes the gain table again.
void RuvoChannelGain_Reset(RuvoChannelGain* handle);

// The speech probability of the next frames, in [0, 1]; values outside (and
// not-a-number, taken as 0) are limited. Below 0.5 the slow envelope holds;
// from about 0.73 up it falls at its fastest.
void RuvoChannelGain_SetSpeechProbability(RuvoChannelGain* handle, float probability);

// Compresses n samples in place, 16 <= n <= RUVO_CHANNEL_GAIN_MAX_SAMPLES.
// Returns 0, or -1 (nothing done) for a NULL handle or buffer or another n.
int RuvoChannelGain_Process(RuvoChannelGain* handle, int16_t* pcm, int n);

// The gain at the end of the last call, Q16 (65536 = unity); 0 for NULL.
int32_t RuvoChannelGain_GetGain(const RuvoChannelGain* handle);

// The speech logit of the release rule: round(ln(p / (1 - p)) x 1024) with p
// limited to [0, 0.99] and the result to [-2048, 2048] (p = 0 gives -2048).
int32_t RuvoChannelGain_SpeechLogit(float probability);

// The slow envelope's release per subframe, in 1/65536 of its value, for a
// speech logit: 0 below 0, -65 above 1024, (logit x -65) >> 10 between.
int32_t RuvoChannelGain_ReleaseRate(int32_t logit);

// Entry k (0..31) of the gain table, Q16: the gain for a subframe peak energy
// of 2^(31 - k) (0 dB = 2^30); 0 for NULL or k out of range.
int32_t RuvoChannelGain_GetTableEntry(const RuvoChannelGain* handle, int k);

#endif  // SRC_AGC_CHANNEL_GAIN_H_
