// A faster form of the speexdsp rate converter for one channel at a ratio
// with few filter phases (16 ↔ 48 kHz, 32 ↔ 48 kHz): the converter's own
// filter taps, read from it through impulses, summed in the converter's own
// order (four lanes over every fourth tap, then the lanes in pairs) on several
// output samples at once, where the converter sums one sample at a time. It
// gives the converter's output to the bit: made only after a probe signal
// came out of both the same, else NULL and the converter is used as it is.
//
// One thread per object; no locks. Process allocates nothing; Create
// allocates as the converter does, on its own (not through RuvoMemory).
#ifndef SRC_COMMON_RUVO_RESAMPLER_DIRECT_H_
#define SRC_COMMON_RUVO_RESAMPLER_DIRECT_H_

#include <stdint.h>

typedef struct RuvoResamplerDirect RuvoResamplerDirect;

// The faster form of a fresh mono converter from in_rate to out_rate at
// `quality`, in the state such a converter starts in; NULL when it would not
// give that converter's output exactly (more than 8 phases, a filter length
// that is not a multiple of 8, another summation order in this speexdsp
// build) or memory cannot be had.
RuvoResamplerDirect* RuvoResamplerDirect_Create(int in_rate, int out_rate, int quality);

// NULL is ignored.
void RuvoResamplerDirect_Free(RuvoResamplerDirect* direct);

// As speex_resampler_process_int on the converter with all `in_samples`
// samples and room for `room` output samples: returns the samples written.
// Room for the ratio's count plus one is always enough; outputs past a
// smaller room are dropped (where the converter would stop taking input).
int RuvoResamplerDirect_Process(RuvoResamplerDirect* direct, const int16_t* in, int in_samples,
                                int16_t* out, int64_t room);

#endif  // SRC_COMMON_RUVO_RESAMPLER_DIRECT_H_
