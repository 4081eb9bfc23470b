// Linear echo filter type 1: a partitioned-block frequency-domain adaptive
// filter of 20 partitions whose step size per bin and partition follows a
// Kalman-style state variance, with the smoothed error power as the noise
// term. It also resets the variances when the near end comes back after a
// quiet spell, passes the near end through (with 10-sample cross-fades) while
// the error is louder than it, and shapes the error by the update gains
// during its early active blocks.
//
// Block size 80 at 16 kHz or 160 at 32 kHz; the filter covers 20 blocks.
// One thread per filter; processing allocates nothing.
#ifndef SRC_AECNS_LINEAR_FILTER_AMDF_H_
#define SRC_AECNS_LINEAR_FILTER_AMDF_H_

#include <stdint.h>

typedef struct RuvoLinearFilterAmdf RuvoLinearFilterAmdf;

// A filter in its start state, or NULL (nothing left allocated) when memory,
// the transform or the activity tracker can't be had or block_size is not a
// size the transform of 2 × block_size accepts up to 160.
RuvoLinearFilterAmdf* RuvoLinearFilterAmdf_Create(int block_size);

// NULL is ignored.
void RuvoLinearFilterAmdf_Free(RuvoLinearFilterAmdf* filter);

// Back to the start state; allocations kept. NULL is ignored.
void RuvoLinearFilterAmdf_Reset(RuvoLinearFilterAmdf* filter);

// block_size × the partition whose weights carry the most echo (weight
// energy counted by the far power of each bin), in samples, as found on the
// last block with an active echo estimate; with all-zero weights the last
// partition (19 × block_size). 0 for NULL.
int RuvoLinearFilterAmdf_GetDelay(const RuvoLinearFilterAmdf* filter);

// One block of n = block_size samples on the 16-bit scale: the error (near
// end less the echo estimate) and the echo estimate. Returns 0. Outputs must
// not overlap the inputs.
int RuvoLinearFilterAmdf_Process(RuvoLinearFilterAmdf* filter, const float* near, const float* far,
                                 float* error_out, float* echo_out, int n);

// For tests.
int32_t RuvoLinearFilterAmdf_GetDivergenceCount(const RuvoLinearFilterAmdf* filter);
int32_t RuvoLinearFilterAmdf_GetActiveCount(const RuvoLinearFilterAmdf* filter);
int32_t RuvoLinearFilterAmdf_GetBypass(const RuvoLinearFilterAmdf* filter);
// Times the posterior shaping ran since creation or reset.
int32_t RuvoLinearFilterAmdf_GetShapingCount(const RuvoLinearFilterAmdf* filter);
// State variance of partition k at bin f.
float RuvoLinearFilterAmdf_GetStateVariance(const RuvoLinearFilterAmdf* filter, int k, int f);
// Sum over partitions and bins of |W|².
double RuvoLinearFilterAmdf_GetWeightEnergy(const RuvoLinearFilterAmdf* filter);

#endif  // SRC_AECNS_LINEAR_FILTER_AMDF_H_
