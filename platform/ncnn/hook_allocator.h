// Standard-container allocator over the runtime's allocation hooks, for the
// internals of networks, extractors and layers. A refused block throws
// std::bad_alloc, which the runtime's entry points turn into an error code.
#ifndef PLATFORM_NCNN_HOOK_ALLOCATOR_H_
#define PLATFORM_NCNN_HOOK_ALLOCATOR_H_

#include <stddef.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/ncnn/hooks.h"

namespace ncnn {

template <typename T>
class HookAllocator {
 public:
  typedef T value_type;

  HookAllocator() noexcept = default;
  template <typename U>
  HookAllocator(const HookAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > (size_t)-1 / sizeof(T)) throw std::bad_alloc();
    void* block = NcnnHookMalloc(n * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t) noexcept { NcnnHookFree(p); }

  template <typename U>
  bool operator==(const HookAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const HookAllocator<U>&) const noexcept {
    return false;
  }
};

// An object in a hook block; null when the block is refused.
template <typename T, typename... Args>
T* NewInHookBlock(Args&&... args) {
  void* block = NcnnHookMalloc(sizeof(T));
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <typename T>
void DeleteInHookBlock(T* object) {
  if (!object) return;
  object->~T();
  NcnnHookFree(object);
}

template <typename T>
using HookVector = std::vector<T, HookAllocator<T>>;
using HookString = std::basic_string<char, std::char_traits<char>, HookAllocator<char>>;

}  // namespace ncnn

#endif  // PLATFORM_NCNN_HOOK_ALLOCATOR_H_
