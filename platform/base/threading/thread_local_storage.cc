/*
 * Each Slot owns one pthread key: it is created in the constructor, where failure stops the
 * process through CHECK, and deleted in the destructor.
 */
#include "platform/base/threading/thread_local_storage.h"

#include "platform/base/check.h"

namespace base {

ThreadLocalStorage::Slot::Slot(TLSDestructorFunc destructor) {
  CHECK(pthread_key_create(&key_, destructor) == 0);
}

ThreadLocalStorage::Slot::~Slot() {
  pthread_key_delete(key_);
}

}  // namespace base
