/*
 * Starts one thread with the requested stack size, runs the callable on it and joins before
 * returning, so `work` outlives the thread that borrows it.
 */
#include "testing/tts/small_stack.h"

#include <pthread.h>

namespace tamrel::test {

bool RunOnSmallStack(const std::function<void()>& work, size_t stack_bytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  // Destroyed on both paths, before the early return on a failed start.
  pthread_attr_destroy(&attributes);
  if (created != 0)
    return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace tamrel::test
