// The signal processing library's one allocation entry point. Every record,
// array and aligned block of the library is made and freed here, so that
// tests can count allocations (a frame path must not allocate) and make one
// of them fail (a create function must then free what it made and return
// NULL). The rate converter inside the resampler allocates on its own; it does
// so only when the conversion changes.
//
// Thread-safe; the counters are process-wide.
#ifndef SRC_COMMON_RUVO_MEMORY_H_
#define SRC_COMMON_RUVO_MEMORY_H_

#include <stddef.h>
#include <stdint.h>

// Alignment of the blocks from RuvoMemory_AlignedCalloc, enough for 256-bit
// vector loads.
#define RUVO_MEMORY_ALIGNMENT 32

// count × size zeroed bytes, or NULL when that is 0, overflows or can't be
// had.
void* RuvoMemory_Calloc(size_t count, size_t size);

// As RuvoMemory_Calloc, aligned to RUVO_MEMORY_ALIGNMENT bytes.
void* RuvoMemory_AlignedCalloc(size_t count, size_t size);

// Frees a block of either kind; NULL is ignored.
void RuvoMemory_Free(void* block);

// For tests. Allocation attempts through this entry point since the process
// started, failed ones included.
uint64_t RuvoMemory_AllocationCount(void);

// For tests. Makes the k-th allocation attempt from now fail (k = 1: the next
// one), once; k = 0 disarms. Returns whether an earlier request had not yet
// been used.
int RuvoMemory_FailAllocation(uint64_t k);

#endif  // SRC_COMMON_RUVO_MEMORY_H_
