#import "sdk/kelvora/objc/objc_owner_reference.h"

#import <Foundation/NSObject.h>
#import <objc/runtime.h>

namespace tamrel::kelvora {

id ObjcOwnerReference::Retain() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Under the lock the owner cannot have dropped its last reference.
  return [owner_ retain];
}

void ObjcOwnerReference::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = nil;
}

void ObjcOwnerReference::ReleaseOwner(id owner, Class superclass) {
  using Release = void (*)(id, SEL);
  const Release release = reinterpret_cast<Release>(reinterpret_cast<void (*)()>(
      class_getMethodImplementation(superclass, @selector(release))));
  std::unique_lock<std::mutex> lock(mutex_);
  if ([owner retainCount] > 1) {
    release(owner, @selector(release));
    return;
  }
  owner_ = nil;
  lock.unlock();
  release(owner, @selector(release));
}

}  // namespace tamrel::kelvora
