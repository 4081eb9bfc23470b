// Adaptive gain control: keeps speech between an upper and a lower level
// window by slow, stepwise gain changes on 10 ms blocks. Too loud output
// lowers the gain quickly; while speech is present, a quiet held level raises
// it slowly, in larger steps the quieter it is. The gain decided in one block
// is ramped in over the first half of the next, followed by the soft limiter
// per channel and a safety scale against overload.
//
// Until a preset is chosen with RuvoAgcAdaptive_SetLevel (0, 1 or 2) the
// gain limits and the window are unset, so blocks pass untouched. One
// thread; Process allocates nothing. A NULL handle is ignored everywhere.
#ifndef SRC_AGC_AGC_ADAPTIVE_H_
#define SRC_AGC_AGC_ADAPTIVE_H_

#include <stdint.h>

typedef struct RuvoAgcAdaptive RuvoAgcAdaptive;

// Samples one block may hold, all channels: 20 ms of 48 kHz stereo.
#define RUVO_AGC_ADAPTIVE_MAX_SAMPLES 1920

// A reset handle with no preset (level -1), or NULL.
RuvoAgcAdaptive* RuvoAgcAdaptive_Create(void);

void RuvoAgcAdaptive_Free(RuvoAgcAdaptive* handle);

// Forgets the speech runs, the evidence, the held level, the limiters and the
// envelope; the gain goes back to unity. The preset stays.
void RuvoAgcAdaptive_Reset(RuvoAgcAdaptive* handle);

// Loads preset 0, 1 or 2 (window, gain limits, raise threshold and hold,
// held-level length); -1 switches the preset off and keeps its values. Any
// other level changes nothing and logs a line.
void RuvoAgcAdaptive_SetLevel(RuvoAgcAdaptive* handle, int level);

// A starting gain in dB: it takes effect only before the first block.
void RuvoAgcAdaptive_SetGain(RuvoAgcAdaptive* handle, float gain_db);

// Speech is taken to be present in the next blocks when p exceeds 0.7.
void RuvoAgcAdaptive_SetSpeechProbability(RuvoAgcAdaptive* handle, float probability);

void RuvoAgcAdaptive_GetLevel(const RuvoAgcAdaptive* handle, int* level);

// The gain decided for the next block in dB (-90.3 for zero); 0 for NULL.
void RuvoAgcAdaptive_GetGainDb(const RuvoAgcAdaptive* handle, float* gain_db);

// One 10 ms block of `samples` frames of `channels` interleaved channels, in
// place. One and two channels are amplified; other counts are measured and
// decided on but left untouched. Returns 0, or -1 (nothing done) for a NULL
// handle or buffer, counts below 1, more than RUVO_AGC_ADAPTIVE_MAX_SAMPLES
// values or a rate below 1000 Hz. Without a preset the block passes
// untouched and nothing is decided.
int RuvoAgcAdaptive_Process(RuvoAgcAdaptive* handle, int16_t* pcm, int rate, int channels,
                            int samples);

// The decision state, for tests and diagnostics.
typedef struct RuvoAgcAdaptiveStatus {
  int frame_count;
  int speech_state;  // 1 after more than 10 speech blocks in a row
  int silence_blocks;
  float raise_score;
  float lower_score;
  int raise_count;
  int lower_count;
  float held_db;  // the held level
  float max_gain;
  float min_gain;
} RuvoAgcAdaptiveStatus;

void RuvoAgcAdaptive_GetStatus(const RuvoAgcAdaptive* handle, RuvoAgcAdaptiveStatus* status);

#endif  // SRC_AGC_AGC_ADAPTIVE_H_
