// Process-wide hook points of the ncnn-compatible runtime: where it logs and
// where every block it allocates comes from (tensor data, layer objects,
// network and extractor internals).
//
// On the default allocation hooks, tensor blocks of 2 MiB or more are mapped
// by the runtime itself (allocator.h); hooks of one's own get every block.
//
// The slots start with their defaults (standard error, the heap) and keep what
// was set last. Every block goes back to the free hook of the pair that
// allocated it (the block records it), so the hooks may be replaced while
// blocks are live; a process may set up to 64 distinct pairs. Reading the
// slots is safe from any thread.
#ifndef PLATFORM_NCNN_HOOKS_H_
#define PLATFORM_NCNN_HOOKS_H_

#include <stdarg.h>
#include <stddef.h>

namespace ncnn {

// Levels: 0 debug, 1 info, 2 error.
typedef void (*NcnnLogHook)(int level, const char* format, va_list args);
typedef void* (*NcnnMallocHook)(size_t size);
typedef void (*NcnnFreeHook)(void* block);

// Writes "[Tamrel ncnn]" + "[D]", "[I]", "[E]" or "[?]" + ": " + the message
// and a newline to standard error.
void DefaultNcnnLogSink(int level, const char* format, va_list args);

// Null restores DefaultNcnnLogSink.
void SetNcnnLogHook(NcnnLogHook hook);
// The log hook set now (DefaultNcnnLogSink when none was).
NcnnLogHook GetNcnnLogHook();

// Replaces both allocation hooks for blocks allocated from now on; a null
// hook leaves both unchanged (and logs).
void SetNcnnAllocHooks(NcnnMallocHook malloc_hook, NcnnFreeHook free_hook);

// True while the allocation hooks are the defaults (the heap).
bool NcnnAllocHooksAreDefault();
// The allocation hooks set now, so that a temporary pair can put them back.
void GetNcnnAllocHooks(NcnnMallocHook* malloc_hook, NcnnFreeHook* free_hook);

void NcnnLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A block from the malloc hook, behind a 16-byte header (the hook is asked
// for size + 16); NcnnHookFree hands it to the free hook of the same pair.
void* NcnnHookMalloc(size_t size);
void NcnnHookFree(void* block);

}  // namespace ncnn

#define NCNN_LOGE(...) ::ncnn::NcnnLog(2, __VA_ARGS__)
#define NCNN_LOGI(...) ::ncnn::NcnnLog(1, __VA_ARGS__)

#endif  // PLATFORM_NCNN_HOOKS_H_
