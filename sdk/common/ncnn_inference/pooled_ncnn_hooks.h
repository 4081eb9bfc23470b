// The hooks the inference layer installs into the ncnn-compatible runtime,
// once per process: its log lines go to the SDK log under the tag
// "ncnn-inference", and every block it allocates comes from the base
// runtime's size-class pool, on any thread.
//
// A block from PooledNcnnMalloc carries an 8-byte header in front of it: the
// address of its size class's record, 1 for a block in a mapping of its own
// (ncnn::NcnnMapLargeBlock), or 0 for a heap block.
// PooledNcnnFree reads it back, so it must only ever receive blocks of
// PooledNcnnMalloc (or null). All four functions may run on any thread.
#ifndef SDK_COMMON_NCNN_INFERENCE_POOLED_NCNN_HOOKS_H_
#define SDK_COMMON_NCNN_INFERENCE_POOLED_NCNN_HOOKS_H_

#include <stdarg.h>
#include <stddef.h>

namespace tamrel {

// Formats the runtime's message into a pooled buffer and writes it as an
// error line (level 2) or an info line (any other level).
void ForwardNcnnLog(int level, const char* format, va_list args);

// A block of `size` bytes from the calling thread's cache of the smallest
// size class holding size + 8 (128 bytes to 1 MiB, no 8192-byte class); from
// a mapping with huge pages asked for (the runtime's large blocks) from 2 MiB
// on, or from the heap above 1 MiB and where there is no mapping. Null when
// memory runs out.
void* PooledNcnnMalloc(size_t size);
// Gives the block back where it came from; null is ignored.
void PooledNcnnFree(void* block);

// Installs the log and allocation hooks and the enciphered model-file codec
// the first time it runs, and logs the runtime's version line; later calls
// and concurrent first calls return once that is done.
void InitNcnnHooks();

}  // namespace tamrel

#endif  // SDK_COMMON_NCNN_INFERENCE_POOLED_NCNN_HOOKS_H_
