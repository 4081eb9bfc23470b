// A listener bridge's reference back to the Objective-C object that owns it.
// The runtime cannot zero it when the owner goes, and SDK threads read it
// while the application may release the owner on another thread, so:
//  - the owner overrides release with ReleaseOwner, which decides under this
//    reference's lock whether it drops the last reference, and if so
//    detaches the reference first;
//  - the owner's dealloc detaches it again, before anything else;
//  - each event takes the owner with Retain, under the same lock, and
//    releases it when the event ends.
// An event can therefore never revive an owner whose dealloc has begun, and
// an owner released inside one of its events lasts until that event ends.
#ifndef SDK_KELVORA_OBJC_OBJC_OWNER_REFERENCE_H_
#define SDK_KELVORA_OBJC_OBJC_OWNER_REFERENCE_H_

#import <objc/objc.h>

#include <mutex>

namespace tamrel::kelvora {

class ObjcOwnerReference {
 public:
  // `owner` is not retained.
  explicit ObjcOwnerReference(id owner) : owner_(owner) {}
  ObjcOwnerReference(const ObjcOwnerReference&) = delete;
  ObjcOwnerReference& operator=(const ObjcOwnerReference&) = delete;

  // The owner with a reference for the caller; nil once detached.
  id Retain();
  void Detach();
  // The body of the owner's release override; `superclass` is the owner's
  // superclass, whose release runs under the lock while the owner keeps
  // other references. The last release runs after the lock, and its
  // dealloc may free this reference.
  void ReleaseOwner(id owner, Class superclass);

 private:
  std::mutex mutex_;
  id owner_;  // not retained; under mutex_
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_OBJC_OBJC_OWNER_REFERENCE_H_
