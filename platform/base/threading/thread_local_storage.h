// Thread-local slots with a destructor that runs at thread exit for each
// thread that left a non-null value in the slot.
#ifndef PLATFORM_BASE_THREADING_THREAD_LOCAL_STORAGE_H_
#define PLATFORM_BASE_THREADING_THREAD_LOCAL_STORAGE_H_

#include <pthread.h>

namespace base {

class ThreadLocalStorage {
 public:
  using TLSDestructorFunc = void (*)(void* value);

  // Slots are meant to live for the whole process (function-local statics).
  class Slot {
   public:
    explicit Slot(TLSDestructorFunc destructor = nullptr);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void* Get() const { return pthread_getspecific(key_); }
    void Set(void* value) { pthread_setspecific(key_, value); }

   private:
    pthread_key_t key_;
  };
};

}  // namespace base

#endif  // PLATFORM_BASE_THREADING_THREAD_LOCAL_STORAGE_H_
