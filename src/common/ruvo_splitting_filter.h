// The filter bank behind the band splitter: two bands through the
// fixed-point QMF bank, three through the float cosine-modulated bank
// (converted to and from 16 bits by clamping and truncating toward zero).
// States carry across frames; analysis and synthesis keep their own. One
// thread per bank.
#ifndef SRC_COMMON_RUVO_SPLITTING_FILTER_H_
#define SRC_COMMON_RUVO_SPLITTING_FILTER_H_

#include <stddef.h>
#include <stdint.h>

// The longest frame the three-band path takes (float buffers on the stack).
#define RUVO_SPLITTING_FILTER_MAX_FRAME 1024

typedef struct RuvoSplittingFilter RuvoSplittingFilter;

// A bank for one channel (`channels` is ignored). Two bands need
// frame_length / 2 and band_length within 1 … 320; three bands a frame of at
// most 1024 samples and band_length within 1 … frame_length / 3. Other band
// counts make a bank that does nothing. NULL for shapes outside these limits
// or when memory can't be had.
RuvoSplittingFilter* RuvoSplittingFilter_Create(size_t channels, size_t band_count,
                                                size_t frame_length, size_t band_length);

// NULL is ignored.
void RuvoSplittingFilter_Free(RuvoSplittingFilter* bank);

// One frame of frame_length samples to band_count bands.
void RuvoSplittingFilter_Analysis(RuvoSplittingFilter* bank, const int16_t* in,
                                  int16_t* const bands[3]);

// band_count bands of band_length samples to one frame.
void RuvoSplittingFilter_Synthesis(RuvoSplittingFilter* bank, const int16_t* const bands[3],
                                   int16_t* out);

#endif  // SRC_COMMON_RUVO_SPLITTING_FILTER_H_
