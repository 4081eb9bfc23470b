// Soft limiter: the output stage behind the level-dependent gain controls.
// It follows a fast peak envelope of one channel in dBFS (falling 320 dB per
// second), maps it through a fixed soft-knee curve to a gain reduction (none
// up to -6 dBFS, full scale brought to -4 dBFS, everything above +25.6 dBFS
// held at 0 dBFS), smooths the gain with a fast attack and a slow release and
// multiplies the samples by it. Samples are floats on the 16-bit scale.
//
// One state per channel, carried across blocks; one thread. Process
// allocates nothing. A NULL state is ignored everywhere.
#ifndef SRC_AGC_SOFT_LIMITER_H_
#define SRC_AGC_SOFT_LIMITER_H_

// The state of one channel. Owners may embed it; Reset starts it.
typedef struct RuvoSoftLimiter {
  float envelope_db;  // peak envelope at the end of the last block, dBFS
  float gain;         // smoothed linear gain at the end of the last block
} RuvoSoftLimiter;

// Samples one call may hold: 20 ms of 48 kHz stereo.
#define RUVO_SOFT_LIMITER_MAX_SAMPLES 1920

// A state with the envelope at -150 dBFS and unity gain, or NULL.
RuvoSoftLimiter* RuvoSoftLimiter_Create(void);

void RuvoSoftLimiter_Free(RuvoSoftLimiter* state);

// Back to the envelope at -150 dBFS and unity gain.
void RuvoSoftLimiter_Reset(RuvoSoftLimiter* state);

// Limits n samples of one channel at `rate` Hz; `in` and `out` may be the
// same array. Returns 0, or -1 (nothing written) for a NULL state or array,
// n outside 1 … RUVO_SOFT_LIMITER_MAX_SAMPLES or a rate below 1000 Hz (the
// smoothing factors are set per whole kilohertz). A gain that became
// not-a-number is taken back to 1.0 for the whole block.
int RuvoSoftLimiter_Process(RuvoSoftLimiter* state, const float* in, int rate, int n, float* out);

// The gain reduction in dB for a peak envelope in dBFS.
float RuvoSoftLimiter_ReductionDb(float envelope_db);

// The per-sample smoothing factors at `rate` (rate >= 1000): the attack, used
// while the target is at or below the gain, and the release.
void RuvoSoftLimiter_Factors(int rate, float* attack, float* release);

#endif  // SRC_AGC_SOFT_LIMITER_H_
