// Converts interleaved 16-bit PCM between sample rates and between mono and
// stereo, one frame per call, carrying the filter history from call to call
// so that consecutive frames join without seams.
//
// The rate converter (the speexdsp resampler: quality 3 going down, 0 going
// up) is made at the first call with different rates and made again only when
// (input rate, output rate, converter channels) change; equal-rate calls
// neither use nor reset it. The scratch buffer only grows. One thread per
// handle; no locks. Rates must be positive and channel counts 1 or 2.
#ifndef SRC_COMMON_RUVO_RESAMPLER_H_
#define SRC_COMMON_RUVO_RESAMPLER_H_

#include <stdint.h>

typedef struct RuvoResampler RuvoResampler;

// A new resampler with a 1920-sample scratch and no converter; NULL when it
// cannot be allocated.
RuvoResampler* RuvoResampler_Create(void);

// Frees the scratch, the converter and the object; NULL is ignored.
void RuvoResampler_Free(RuvoResampler* resampler);

// Converts `in_samples` samples per channel and returns the samples per
// channel written to `out`, which must hold (out_rate x in_samples / in_rate
// + 1) x out_channels samples. Equal rates: a copy, mono duplicated into
// stereo, or stereo averaged into mono (other pairings write nothing and
// return in_samples). Different rates: a stereo input is averaged first when
// the output is mono, a mono output duplicated when it is stereo. When the
// converter or the scratch cannot be had, nothing is written, 0 is returned
// and the first such failure is logged.
int RuvoResampler_Process(RuvoResampler* resampler, const int16_t* in, int in_rate,
                          int in_channels, int in_samples, int out_rate, int out_channels,
                          int16_t* out);

// How far the current converter's output lags its input, in input samples
// per channel: feeding that much silence plays out all it was given. 0
// without a converter.
int RuvoResampler_GetDelay(const RuvoResampler* resampler);

// For tests. The current converter's quality, -1 without one.
int RuvoResampler_GetQuality(const RuvoResampler* resampler);

// For tests. Converters made since creation.
uint32_t RuvoResampler_GetConverterBuilds(const RuvoResampler* resampler);

#endif  // SRC_COMMON_RUVO_RESAMPLER_H_
