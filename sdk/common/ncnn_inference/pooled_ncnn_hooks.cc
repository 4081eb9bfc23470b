/*
 * Routes ncnn's logging into the tamrel logger and its heap allocations into pooled memory. Each
 * allocation carries an 8-byte header just before the returned pointer that records its source: 0
 * for malloc, 1 for an ncnn mapped large block, otherwise the address of the MemoryPool size class
 * that supplied it. PooledNcnnFree reads that header to release the block the same way.
 * InitNcnnHooks installs the log hook, the allocation pair and the model file codec once per
 * process.
 */
#include "sdk/common/ncnn_inference/pooled_ncnn_hooks.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <new>

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/hooks.h"
#include "platform/ncnn/net.h"
#include "platform/ncnn/version.h"
#include "sdk/common/ncnn_inference/model_format.h"
#include "tamrel_base/core/memory_pool.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {
namespace {

constexpr LogTag kNcnnInferenceTag = {"ncnn-inference", true};

constexpr size_t kHeaderSize = 8;
constexpr size_t kLogBufferSize = 1024;
// The base runtime's block sizes; there is no 8192-byte class, so every
// request of 4097 to 16384 bytes (header included) takes a 16384-byte block.
constexpr std::array<size_t, 11> kClassSizes = {128,   256,   512,   1024,   2048,   4096,
                                                16384, 32768, 65536, 524288, 1048576};
constexpr size_t kLargestClass = kClassSizes.back();
// Header of a block from ncnn::NcnnMapLargeBlock; size class records are
// aligned, so never at this address.
constexpr uintptr_t kMappedHeader = 1;

using SizeClasses = std::array<MemoryPool::SizeClass*, kClassSizes.size()>;

const SizeClasses& Classes() {
  // Never destroyed: blocks may still be freed while the process exits.
  static const SizeClasses* const classes = [] {
    auto* table = new SizeClasses();
    for (size_t i = 0; i < kClassSizes.size(); ++i)
      (*table)[i] = MemoryPool::GetSizeClass(kClassSizes[i]);
    return table;
  }();
  return *classes;
}

// Requires bytes no larger than kLargestClass, since the scan has no bound check; it picks the
// first class that fits, so 5000 bytes gives index 6, the 16384-byte class.
MemoryPool::SizeClass* ClassFor(size_t bytes) {
  size_t index = 0;
  while (kClassSizes[index] < bytes)
    ++index;
  return Classes()[index];
}

void WriteHeader(uint8_t* block, uintptr_t value) {
  static_assert(sizeof(value) == kHeaderSize);
  memcpy(block, &value, kHeaderSize);
}

}  // namespace

void ForwardNcnnLog(int level, const char* format, va_list args) {
  size_t capacity = kLogBufferSize;
  // The message buffer itself comes from the pool, so every exit path must hand it back through
  // its deleter.
  PooledBlock block = PooledAllocate(capacity);
  if (!block.data)
    return;
  va_list measure;
  // The first pass formats into a copy so that args is still usable if the text has to be
  // formatted again into a larger buffer.
  va_copy(measure, args);
  const int needed = vsnprintf(reinterpret_cast<char*>(block.data), capacity, format, measure);
  va_end(measure);
  if (needed < 0) {
    block.deleter(block.data);
    return;
  }
  if (static_cast<size_t>(needed) >= capacity) {
    // Grows to at least the full text plus its terminator and at least by half: needed 2000 with
    // capacity 1024 gives max(2001, 1536) = 2001.
    capacity = std::max(static_cast<size_t>(needed) + 1, capacity + capacity / 2);
    block.deleter(block.data);
    block = PooledAllocate(capacity);
    if (!block.data)
      return;
    va_list print;
    va_copy(print, args);
    vsnprintf(reinterpret_cast<char*>(block.data), capacity, format, print);
    va_end(print);
  }
  // ncnn level 2 is logged as an error; every other level is logged as info.
  LogPrintTaggedOnChange(level == 2 ? LOG_ERROR : LOG_INFO, __FILE__, __LINE__, &kNcnnInferenceTag,
                         "%s", reinterpret_cast<const char*>(block.data));
  block.deleter(block.data);
}

void* PooledNcnnMalloc(size_t size) {
  // Rejects sizes whose header addition would wrap around.
  if (size > SIZE_MAX - kHeaderSize)
    return nullptr;
  const size_t bytes = size + kHeaderSize;
  uint8_t* block = nullptr;
  uintptr_t header = 0;
  // Large requests try a mapped block first; if mapping fails they fall through to malloc or the
  // pool like any other size.
  if (bytes >= ncnn::kNcnnLargeBlockSize)
    block = static_cast<uint8_t*>(ncnn::NcnnMapLargeBlock(bytes));
  if (block) {
    header = kMappedHeader;
  } else if (bytes > kLargestClass) {
    block = static_cast<uint8_t*>(malloc(bytes));
  } else {
    MemoryPool::SizeClass* size_class = ClassFor(bytes);
    MemoryPool::ThreadCache* cache = MemoryPool::GetThreadCache(size_class);
    // Without a thread cache the block comes from the heap at the class's full block size, and the
    // header still names the class.
    block = cache ? cache->Take().data : new (std::nothrow) uint8_t[size_class->block_size()];
    header = reinterpret_cast<uintptr_t>(size_class);
  }
  if (!block)
    return nullptr;
  WriteHeader(block, header);
  return block + kHeaderSize;
}

void PooledNcnnFree(void* pointer) {
  if (!pointer)
    return;
  uint8_t* block = static_cast<uint8_t*>(pointer) - kHeaderSize;
  uintptr_t header = 0;
  // memcpy reads the header without assuming the block's alignment.
  memcpy(&header, block, kHeaderSize);
  if (header == 0) {
    free(block);
    return;
  }
  if (header == kMappedHeader) {
    ncnn::NcnnUnmapLargeBlock(block);
    return;
  }
  // A pooled block goes back to the freeing thread's cache when it has one, else it is deleted,
  // whichever way it was obtained.
  if (MemoryPool::ThreadCache* cache =
          MemoryPool::GetThreadCache(reinterpret_cast<MemoryPool::SizeClass*>(header)))
    cache->Return(block);
  else
    delete[] block;
}

void InitNcnnHooks() {
  // Thread-safe static initialisation is the process-wide once flag.
  static const bool installed = [] {
    ncnn::SetNcnnLogHook(&ForwardNcnnLog);
    ncnn::SetNcnnAllocHooks(&PooledNcnnMalloc, &PooledNcnnFree);
    ncnn::SetModelFileCodec(EncipheredModelFileCodec());
    LogPrintTaggedOnChange(LOG_INFO, __FILE__, __LINE__, &kNcnnInferenceTag,
                           "ncnn version: %s, log hook: %p, malloc hook: %p, free hook: %p",
                           ncnn_version(), reinterpret_cast<void*>(&ForwardNcnnLog),
                           reinterpret_cast<void*>(&PooledNcnnMalloc),
                           reinterpret_cast<void*>(&PooledNcnnFree));
    return true;
  }();
  // The flag is read only to keep the compiler from warning about an unused variable.
  static_cast<void>(installed);
}

}  // namespace tamrel
