// The library's first-in, first-out buffer of fixed-size elements (opaque
// byte blocks; callers use 1-, 2- and 4-byte elements). Counts are in
// elements. Too little data on a read or room on a write is not an error:
// the smaller count comes back, a read of nothing zeroes the destination, a
// write drops its newest excess and never overwrites buffered data. The
// audio read and write log once when the buffer starts to underrun or
// overrun and once when it recovers.
//
// Not thread-safe: a buffer belongs to the module that made it. A NULL
// buffer, source or destination makes every function return 0 without
// effect (RuvoRingBuffer_Init needs a valid buffer). Nothing is allocated
// after creation.
#ifndef SRC_COMMON_RUVO_RING_BUFFER_H_
#define SRC_COMMON_RUVO_RING_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

typedef struct RuvoRingBuffer RuvoRingBuffer;

// A new, empty, zeroed buffer, or NULL when a size is 0 or memory can't be
// had.
RuvoRingBuffer* RuvoRingBuffer_Create(size_t element_count, size_t element_size);

// Empties the buffer, zeroes its storage and clears both states.
void RuvoRingBuffer_Init(RuvoRingBuffer* buffer);

// NULL is ignored.
void RuvoRingBuffer_Free(RuvoRingBuffer* buffer);

size_t RuvoRingBuffer_AvailableRead(const RuvoRingBuffer* buffer);
size_t RuvoRingBuffer_AvailableWrite(const RuvoRingBuffer* buffer);

// Reads up to `count` elements. Without `data_ptr` they are copied to
// `out`. With it, a contiguous read copies nothing and points *data_ptr into
// the storage (valid until the next write); a read across the storage's end
// is copied to `out` and *data_ptr points at `out`.
size_t RuvoRingBuffer_Read(RuvoRingBuffer* buffer, void** data_ptr, void* out, size_t count);

// Moves the read position by `count`, clamped between minus the free room
// (making read data readable again, never past the writer) and the readable
// count; returns the distance moved.
int RuvoRingBuffer_MoveReadPtr(RuvoRingBuffer* buffer, int count);

// Copies up to `count` elements to `out`; elements of `out` beyond the
// returned count are left as they were, unless nothing was readable: then
// all `count` are zeroed.
size_t RuvoRingBuffer_ReadAudioData(RuvoRingBuffer* buffer, void* out, size_t count);

// Stores up to the free room of `count` elements.
size_t RuvoRingBuffer_WriteAudioData(RuvoRingBuffer* buffer, const void* in, size_t count);

#endif  // SRC_COMMON_RUVO_RING_BUFFER_H_
