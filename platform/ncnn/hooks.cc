#include "platform/ncnn/hooks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace ncnn {
namespace {

// Each hook block starts with the free hook of the pair that made it, so the
// block goes back there even when the hooks were replaced in between; the
// header keeps the heap's 16-byte alignment for what follows.
constexpr size_t kHookHeaderSize = 16;
static_assert(sizeof(NcnnFreeHook) <= kHookHeaderSize, "the free hook fits the header");

struct AllocHookPair {
  NcnnMallocHook malloc_hook;
  NcnnFreeHook free_hook;
};

// The pairs ever set, each published whole through one atomic pointer (an
// allocation never pairs one setting's malloc with another's free). Pairs
// are kept, never rewritten: a process sets only a few distinct ones.
constexpr int kMaxAllocHookPairs = 64;
AllocHookPair g_pairs[kMaxAllocHookPairs] = {{&malloc, &free}};
int g_pair_count = 1;  // guarded by g_pairs_lock
std::mutex g_pairs_lock;

// Plain atomics: trivially destructible, readable from any thread.
std::atomic<NcnnLogHook> g_log_hook{&DefaultNcnnLogSink};
std::atomic<const AllocHookPair*> g_alloc_hooks{&g_pairs[0]};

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

NcnnLogHook GetNcnnLogHook() { return g_log_hook.load(std::memory_order_acquire); }

void GetNcnnAllocHooks(NcnnMallocHook* malloc_hook, NcnnFreeHook* free_hook) {
  const AllocHookPair* hooks = g_alloc_hooks.load(std::memory_order_acquire);
  *malloc_hook = hooks->malloc_hook;
  *free_hook = hooks->free_hook;
}

void SetNcnnAllocHooks(NcnnMallocHook malloc_hook, NcnnFreeHook free_hook) {
  if (!malloc_hook || !free_hook) {
    NcnnLog(2, "SetNcnnAllocHooks needs both hooks");
    return;
  }
  std::lock_guard<std::mutex> guard(g_pairs_lock);
  for (int i = 0; i < g_pair_count; i++) {
    if (g_pairs[i].malloc_hook == malloc_hook && g_pairs[i].free_hook == free_hook) {
      g_alloc_hooks.store(&g_pairs[i], std::memory_order_release);
      return;
    }
  }
  if (g_pair_count == kMaxAllocHookPairs) {
    NcnnLog(2, "SetNcnnAllocHooks: too many distinct hook pairs");
    return;
  }
  g_pairs[g_pair_count] = AllocHookPair{malloc_hook, free_hook};
  g_alloc_hooks.store(&g_pairs[g_pair_count++], std::memory_order_release);
}

bool NcnnAllocHooksAreDefault() { return g_alloc_hooks.load(std::memory_order_acquire) == &g_pairs[0]; }

void NcnnLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log_hook.load(std::memory_order_acquire)(level, format, args);
  va_end(args);
}

void* NcnnHookMalloc(size_t size) {
  if (size > (size_t)-1 - kHookHeaderSize) return nullptr;
  const AllocHookPair* hooks = g_alloc_hooks.load(std::memory_order_acquire);
  unsigned char* block = static_cast<unsigned char*>(hooks->malloc_hook(size + kHookHeaderSize));
  if (!block) return nullptr;
  memcpy(block, &hooks->free_hook, sizeof(hooks->free_hook));
  return block + kHookHeaderSize;
}

void NcnnHookFree(void* block) {
  if (!block) return;
  unsigned char* start = static_cast<unsigned char*>(block) - kHookHeaderSize;
  NcnnFreeHook free_hook;
  memcpy(&free_hook, start, sizeof(free_hook));
  free_hook(start);
}

}  // namespace ncnn
