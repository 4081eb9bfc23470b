// One polyphase branch of the three-band filter bank: an FIR filter whose
// non-zero coefficients are `sparsity` samples apart, after `offset`
// samples of extra delay:
//   out[n] = Σ_{j<count} coefficients[j]·x[n − offset − j·sparsity],
// with the samples before the block taken from the state (the last
// (count − 1)·sparsity + offset inputs). The coefficients are borrowed and
// must outlive the filter. One thread per filter.
#ifndef SRC_COMMON_RUVO_SPARSE_FIR_H_
#define SRC_COMMON_RUVO_SPARSE_FIR_H_

#include <stddef.h>

typedef struct RuvoSparseFir RuvoSparseFir;

// NULL when count or sparsity is 0, or when memory can't be had.
RuvoSparseFir* RuvoSparseFir_Create(const float* coefficients, size_t count, size_t sparsity,
                                    size_t offset);

// NULL is ignored.
void RuvoSparseFir_Free(RuvoSparseFir* filter);

// Filters `length` samples; `out` must not overlap `in`.
void RuvoSparseFir_Filter(RuvoSparseFir* filter, const float* in, size_t length, float* out);

#endif  // SRC_COMMON_RUVO_SPARSE_FIR_H_
