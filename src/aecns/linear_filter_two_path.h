// Linear echo filter type 2: the frame of the linear echo filters (blocks of
// 64 or 128 samples, 25 partitions) with two weight sets. The background
// weights adapt on every block (an equal share per partition, the per-bin
// step of type 0, and a fixed start-up step until the filter has adapted);
// the foreground weights take the background over when it clearly does
// better and restore it when it does worse, the error of that block fading
// from the foreground's echo estimate to the background's.
//
// One thread per filter; processing allocates nothing.
#ifndef SRC_AECNS_LINEAR_FILTER_TWO_PATH_H_
#define SRC_AECNS_LINEAR_FILTER_TWO_PATH_H_

#include <stdint.h>

typedef struct RuvoLinearFilterTwoPath RuvoLinearFilterTwoPath;

// A filter in its start state for blocks of block_size samples at
// sample_rate, or NULL (nothing left allocated) when memory or the transform
// can't be had, or block_size is not one the transform of 2 × block_size
// accepts up to 128.
RuvoLinearFilterTwoPath* RuvoLinearFilterTwoPath_Create(int block_size, int sample_rate);

// NULL is ignored.
void RuvoLinearFilterTwoPath_Free(RuvoLinearFilterTwoPath* filter);

// Back to the start state (the tail ratio is kept); allocations kept. The
// filter must not be NULL.
void RuvoLinearFilterTwoPath_Reset(RuvoLinearFilterTwoPath* filter);

// block_size × the background partition with the largest weight energy (ties
// to the earlier one; all-zero weights give 0), in samples; 0 for NULL.
int RuvoLinearFilterTwoPath_GetDelay(const RuvoLinearFilterTwoPath* filter);

// One block of n = block_size samples on the 16-bit scale: the error and the
// echo output (the near end less the error). Returns 0. Outputs must not
// overlap the inputs.
int RuvoLinearFilterTwoPath_Process(RuvoLinearFilterTwoPath* filter, const float* near,
                                    const float* far, float* error_out, float* echo_out, int n);

#endif  // SRC_AECNS_LINEAR_FILTER_TWO_PATH_H_
