/*
 * Implements the sparse FIR: the filter keeps the borrowed coefficients and a copy of the last
 * `history` inputs. Filtering computes the first outputs, whose taps reach before the block, from
 * that state, and the rest from the block alone. It then refreshes the state with the block's
 * tail, so consecutive calls behave as one long signal. The same body is built as a plain form
 * and, when RUVO_CPU_AVX2_FORMS is defined, as an AVX2 form, and RUVO_CPU_CALL_FORM makes the
 * call.
 */
#include "src/common/ruvo_sparse_fir.h"

#include <string.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_memory.h"

struct RuvoSparseFir {
  size_t sparsity;
  size_t offset;
  const float* coefficients;
  size_t count;
  // The last `history` inputs, oldest first.
  float* state;
  size_t history;
};

RuvoSparseFir* RuvoSparseFir_Create(const float* coefficients, size_t count, size_t sparsity,
                                    size_t offset) {
  if (!coefficients || count == 0 || sparsity == 0)
    return NULL;
  RuvoSparseFir* filter = static_cast<RuvoSparseFir*>(RuvoMemory_Calloc(1, sizeof(RuvoSparseFir)));
  if (!filter)
    return NULL;
  filter->sparsity = sparsity;
  filter->offset = offset;
  filter->coefficients = coefficients;
  filter->count = count;
  // The deepest tap's delay: 4 taps, sparsity 4 and offset 1 give 3·4 + 1 = 13 inputs.
  filter->history = (count - 1) * sparsity + offset;
  // One float at least, so that a filter without history has a block too.
  filter->state = static_cast<float*>(
      RuvoMemory_AlignedCalloc(filter->history > 0 ? filter->history : 1, sizeof(float)));
  if (!filter->state) {
    RuvoMemory_Free(filter);
    return NULL;
  }
  return filter;
}

void RuvoSparseFir_Free(RuvoSparseFir* filter) {
  if (!filter)
    return;
  RuvoMemory_Free(filter->state);
  RuvoMemory_Free(filter);
}

namespace {

// RuvoSparseFir_Filter, inlined into each of its two forms.
inline __attribute__((always_inline)) void SparseFirFilter(RuvoSparseFir* filter, const float* in,
                                                           size_t length, float* out) {
  const size_t history = filter->history;
  const size_t count = filter->count;
  const size_t sparsity = filter->sparsity;
  const size_t offset = filter->offset;
  const float* coefficients = filter->coefficients;
  // The first `history` outputs reach back into the state.
  const size_t head = length < history ? length : history;
  for (size_t n = 0; n < head; ++n) {
    float acc = 0.0f;
    for (size_t j = 0; j < count; ++j) {
      const size_t delay = offset + j * sparsity;
      // For n < delay the sample lies delay − n inputs before the block: with history 13 and n =
      // 0, delay 13 reads state[0], the oldest, and delay 1 reads state[12], the newest.
      const float x = n >= delay ? in[n - delay] : filter->state[history + n - delay];
      acc += coefficients[j] * x;
    }
    out[n] = acc;
  }
  // The rest only read the block, in the same order of additions.
  if (count == 4 && sparsity == 4) {
    // The three-band bank's shape, unrolled so that the loop runs across n
    // on vector lanes.
    const float c0 = coefficients[0], c1 = coefficients[1];
    const float c2 = coefficients[2], c3 = coefficients[3];
    // Here n >= history = offset + 12, so newest[-12] is at index n − offset − 12 >= 0 and stays
    // in the block.
    for (size_t n = head; n < length; ++n) {
      const float* newest = in + (n - offset);
      // Adding from 0.0f in tap order matches the head loop, so each output rounds the same
      // whichever loop makes it.
      out[n] = (((0.0f + c0 * newest[0]) + c1 * newest[-4]) + c2 * newest[-8]) + c3 * newest[-12];
    }
  } else {
    for (size_t n = head; n < length; ++n) {
      const float* newest = in + (n - offset);
      float acc = 0.0f;
      for (size_t j = 0; j < count; ++j)
        acc += coefficients[j] * newest[-static_cast<ptrdiff_t>(j * sparsity)];
      out[n] = acc;
    }
  }
  if (history == 0)
    return;
  // A block at least history long replaces the state with its last history inputs; a shorter one
  // shifts out its length of oldest values and appends itself, so history 13 and length 5 keep
  // state[5 … 13) and add the 5 new inputs at the end.
  if (length >= history) {
    memcpy(filter->state, in + length - history, history * sizeof(float));
  } else {
    memmove(filter->state, filter->state + length, (history - length) * sizeof(float));
    memcpy(filter->state + history - length, in, length * sizeof(float));
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
RUVO_CPU_AVX2_FORM void SparseFirFilterAvx2(RuvoSparseFir* filter, const float* in, size_t length,
                                            float* out) {
  SparseFirFilter(filter, in, length, out);
}
#endif

}  // namespace

void RuvoSparseFir_Filter(RuvoSparseFir* filter, const float* in, size_t length, float* out) {
  RUVO_CPU_CALL_FORM(SparseFirFilter, filter, in, length, out);
}
