// Converts the far-end signal of the delay aligner from any supported rate
// and 1 to 8 channels to the rate and layout it compares at: more than two
// channels are first mixed to stereo by a fixed matrix, the (at most stereo)
// signal is resampled, and stereo is reduced to mono by the stereo
// downmixer, which keeps phase-inverted channels from cancelling.
//
// One thread per handle; no locks. The only allocations after creation grow
// the two work buffers when a call needs more than they hold.
#ifndef SRC_COMMON_RUVO_RESAMPLE_CORE_EX_H_
#define SRC_COMMON_RUVO_RESAMPLE_CORE_EX_H_

#include <stdint.h>

typedef struct ResampleCoreEx ResampleCoreEx;

// A new converter with a reset downmixer and two 1920-sample buffers, or NULL
// when anything cannot be had (what was made is freed).
ResampleCoreEx* ResampleCoreEx_Create(void);

// NULL is ignored.
void ResampleCoreEx_Free(ResampleCoreEx* handle);

// Resets the downmixer; the resampler keeps its history. NULL is ignored.
void ResampleCoreEx_Reset(ResampleCoreEx* handle);

// Converts `in_samples` interleaved frames and returns the frames written to
// `out`, which must hold (out_rate x in_samples / in_rate + 1) x out_channels
// samples. Supported: 1 … 8 input channels to the same count at the same
// rate, to mono, or to min(in_channels, 2) channels. Anything else, a NULL
// pointer, a non-positive count or rate, or a work buffer that cannot be
// grown writes nothing and returns 0.
int ResampleCoreEx_Process(ResampleCoreEx* handle, const int16_t* in, int in_rate,
                           int in_channels, int in_samples, int out_rate, int out_channels,
                           int16_t* out);

// For tests. The downmixer inside.
struct StereoDownmixer* ResampleCoreEx_GetDownmixer(ResampleCoreEx* handle);

#endif  // SRC_COMMON_RUVO_RESAMPLE_CORE_EX_H_
