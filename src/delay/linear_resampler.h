// The fingerprint delay estimator's rate converter: mono 16-bit samples to
// another rate by linear interpolation between neighbouring input samples,
// without an anti-alias filter (the fingerprints only compare band energy
// changes of two signals decimated alike). Output sample n of the stream is
// the input at position n × in_rate / out_rate − 1; the interpolation
// carries the last input sample, the phase and the position over calls.
//
// The phase tables hold RUVO_LINEAR_RESAMPLER_MAX_PHASES phases: a rate pair
// needing more (out_rate / gcd(in_rate, out_rate) phases) is refused, logged
// once per pair, and writes nothing.
//
// One thread per converter; allocates only at creation.
#ifndef SRC_DELAY_LINEAR_RESAMPLER_H_
#define SRC_DELAY_LINEAR_RESAMPLER_H_

#include <stdint.h>

#define RUVO_LINEAR_RESAMPLER_MAX_PHASES 500

typedef struct RuvoLinearResampler RuvoLinearResampler;

// NULL when memory can't be had.
RuvoLinearResampler* RuvoLinearResampler_Create(void);

// NULL is ignored.
void RuvoLinearResampler_Free(RuvoLinearResampler* resampler);

// Converts `samples` samples from in_rate to out_rate into `out` and returns
// the count written: at most samples × out_rate / in_rate + 1. Equal rates
// copy. A change of rates recomputes the tables and restarts the stream.
// Returns -1, writing nothing, for a refused rate pair, non-positive rates
// or a NULL pointer; 0 for no samples.
int RuvoLinearResampler_Process(RuvoLinearResampler* resampler, const int16_t* in, int in_rate,
                                int out_rate, int samples, int16_t* out);

// For tests. The phase count of the current rate pair (0 before any or for
// a refused pair), and per phase the input samples to advance and the
// interpolation fraction.
int RuvoLinearResampler_GetPhaseCount(const RuvoLinearResampler* resampler);
const int32_t* RuvoLinearResampler_GetAdvances(const RuvoLinearResampler* resampler);
const float* RuvoLinearResampler_GetFractions(const RuvoLinearResampler* resampler);

#endif  // SRC_DELAY_LINEAR_RESAMPLER_H_
