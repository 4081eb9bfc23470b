/*
 * Implements the counted allocator. Each request first passes RuvoMemoryAdmit, which counts it and
 * may fail it on test demand, then RuvoMemoryBytes, which rejects zero or overflowing sizes. Both
 * counters are process-wide atomics with relaxed ordering.
 */
#include "src/common/ruvo_memory.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

std::atomic<uint64_t> g_ruvo_allocations{0};
// Attempts left until the one that fails; 0 when none is to fail.
std::atomic<uint64_t> g_ruvo_fail_countdown{0};

// Counts the attempt; false when it is the one asked to fail.
bool RuvoMemoryAdmit() {
  g_ruvo_allocations.fetch_add(1, std::memory_order_relaxed);
  uint64_t left = g_ruvo_fail_countdown.load(std::memory_order_relaxed);
  // On failure, compare_exchange_weak reloads left and the loop retries. With k = 3, the first two
  // attempts (3→2, 2→1) pass and the third (1→0) fails.
  while (left != 0) {
    if (g_ruvo_fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return left != 1;
  }
  return true;
}

bool RuvoMemoryBytes(size_t count, size_t size, size_t* bytes) {
  if (count == 0 || size == 0 || count > SIZE_MAX / size)
    return false;
  *bytes = count * size;
  return true;
}

}  // namespace

void* RuvoMemory_Calloc(size_t count, size_t size) {
  size_t bytes = 0;
  if (!RuvoMemoryAdmit() || !RuvoMemoryBytes(count, size, &bytes))
    return NULL;
  return calloc(1, bytes);
}

void* RuvoMemory_AlignedCalloc(size_t count, size_t size) {
  size_t bytes = 0;
  if (!RuvoMemoryAdmit() || !RuvoMemoryBytes(count, size, &bytes))
    return NULL;
  void* block = NULL;
  if (posix_memalign(&block, RUVO_MEMORY_ALIGNMENT, bytes) != 0)
    return NULL;
  // posix_memalign does not zero the block, so it is cleared here.
  memset(block, 0, bytes);
  return block;
}

void RuvoMemory_Free(void* block) {
  free(block);
}

uint64_t RuvoMemory_AllocationCount(void) {
  return g_ruvo_allocations.load(std::memory_order_relaxed);
}

int RuvoMemory_FailAllocation(uint64_t k) {
  return g_ruvo_fail_countdown.exchange(k, std::memory_order_relaxed) != 0;
}
