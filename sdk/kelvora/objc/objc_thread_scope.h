// Lets SDK code run Objective-C code on any thread: GNUstep must know a thread
// that it did not start before Objective-C code runs there, and each stretch
// of such code gets an autorelease pool of its own, drained at its end.
#ifndef SDK_KELVORA_OBJC_OBJC_THREAD_SCOPE_H_
#define SDK_KELVORA_OBJC_OBJC_THREAD_SCOPE_H_

@class NSAutoreleasePool;

namespace tamrel::kelvora {

class ObjcThreadScope {
 public:
  // Registers the calling thread with GNUstep (once per thread), then opens
  // the pool.
  ObjcThreadScope();
  ~ObjcThreadScope();
  ObjcThreadScope(const ObjcThreadScope&) = delete;
  ObjcThreadScope& operator=(const ObjcThreadScope&) = delete;

 private:
  NSAutoreleasePool* const pool_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_OBJC_OBJC_THREAD_SCOPE_H_
