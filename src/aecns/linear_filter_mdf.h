// Linear echo filter type 0: a partitioned-block frequency-domain adaptive
// filter of 25 partitions whose gradient step is a per-partition proportion
// (larger where the filter holds more of the echo path) times a per-bin step
// size from the error, echo and far spectra and an estimate of how much echo
// still leaks through. Each block filters with the weights it received (for
// the divergence guard), adapts with the previous block's error, and filters
// again for its outputs.
//
// Block size 64 at 16 kHz or 128 at 32 kHz; the filter covers 25 blocks.
// One thread per filter; processing allocates nothing.
#ifndef SRC_AECNS_LINEAR_FILTER_MDF_H_
#define SRC_AECNS_LINEAR_FILTER_MDF_H_

#include <stdint.h>

typedef struct RuvoLinearFilterMdf RuvoLinearFilterMdf;

// A filter in its start state for blocks of block_size samples at
// sample_rate, or NULL (nothing left allocated) when memory, the transform
// or the activity tracker can't be had, or block_size is not one the
// transform of 2 × block_size accepts up to 128.
RuvoLinearFilterMdf* RuvoLinearFilterMdf_Create(int block_size, int sample_rate);

// NULL is ignored.
void RuvoLinearFilterMdf_Free(RuvoLinearFilterMdf* filter);

// Back to the start state; allocations kept. The filter must not be NULL.
void RuvoLinearFilterMdf_Reset(RuvoLinearFilterMdf* filter);

// block_size × the partition with the largest weight energy (ties to the
// earlier one; all-zero weights give 0), in samples; 0 for NULL.
int RuvoLinearFilterMdf_GetDelay(const RuvoLinearFilterMdf* filter);

// One block of n = block_size samples on the 16-bit scale: the error (near
// end less the echo estimate) and the echo output (the near end less the
// error). Returns 0. Outputs must not overlap the inputs.
int RuvoLinearFilterMdf_Process(RuvoLinearFilterMdf* filter, const float* near, const float* far,
                                float* error_out, float* echo_out, int n);

// For tests.
int32_t RuvoLinearFilterMdf_GetDivergenceCount(const RuvoLinearFilterMdf* filter);
// The per-partition step shares of the last block.
float RuvoLinearFilterMdf_GetProportion(const RuvoLinearFilterMdf* filter, int k);
// Sum over partitions and bins of |W|².
double RuvoLinearFilterMdf_GetWeightEnergy(const RuvoLinearFilterMdf* filter);

#endif  // SRC_AECNS_LINEAR_FILTER_MDF_H_
