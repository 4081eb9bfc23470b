#include "platform/ncnn/hooks.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

namespace ncnn {
namespace {

// Plain atomics: trivially destructible, readable from any thread.
std::atomic<NcnnLogHook> g_log_hook{&DefaultNcnnLogSink};
std::atomic<NcnnMallocHook> g_malloc_hook{&malloc};
std::atomic<NcnnFreeHook> g_free_hook{&free};

const char* LevelName(int level) {
  switch (level) {
    case 0:
      return "[D]";
    case 1:
      return "[I]";
    case 2:
      return "[E]";
    default:
      return "[?]";
  }
}

}  // namespace

void DefaultNcnnLogSink(int level, const char* format, va_list args) {
  fprintf(stderr, "[Tamrel ncnn]%s: ", LevelName(level));
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

void SetNcnnLogHook(NcnnLogHook hook) {
  g_log_hook.store(hook ? hook : &DefaultNcnnLogSink, std::memory_order_release);
}

void SetNcnnAllocHooks(NcnnMallocHook malloc_hook, NcnnFreeHook free_hook) {
  if (!malloc_hook || !free_hook) {
    NcnnLog(2, "SetNcnnAllocHooks needs both hooks");
    return;
  }
  g_malloc_hook.store(malloc_hook, std::memory_order_release);
  g_free_hook.store(free_hook, std::memory_order_release);
}

bool NcnnAllocHooksAreDefault() {
  return g_malloc_hook.load(std::memory_order_acquire) == &malloc &&
         g_free_hook.load(std::memory_order_acquire) == &free;
}

void NcnnLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log_hook.load(std::memory_order_acquire)(level, format, args);
  va_end(args);
}

void* NcnnHookMalloc(size_t size) { return g_malloc_hook.load(std::memory_order_acquire)(size); }

void NcnnHookFree(void* block) {
  if (block) g_free_hook.load(std::memory_order_acquire)(block);
}

}  // namespace ncnn
