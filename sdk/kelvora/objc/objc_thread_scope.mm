#import "sdk/kelvora/objc/objc_thread_scope.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSThread.h>

namespace tamrel::kelvora {
namespace {

NSAutoreleasePool* RegisterThreadAndOpenPool() {
#ifdef GNUSTEP
  thread_local bool registered = false;
  if (!registered) {
    GSRegisterCurrentThread();
    registered = true;
  }
#endif
  return [[NSAutoreleasePool alloc] init];
}

}  // namespace

ObjcThreadScope::ObjcThreadScope() : pool_(RegisterThreadAndOpenPool()) {}

ObjcThreadScope::~ObjcThreadScope() {
  [pool_ drain];
}

}  // namespace tamrel::kelvora
