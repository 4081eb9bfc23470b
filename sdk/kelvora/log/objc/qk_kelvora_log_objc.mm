#import "sdk/kelvora/log/objc/qk_kelvora_log_objc.h"

#import <Foundation/NSString.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "sdk/kelvora/objc/objc_thread_scope.h"

// Holds the application's delegate for the C++ adaptor.
@interface Kelvora_QKKelvoraLogCallbackBridge : NSObject {
  id<QKKelvoraLogCallback> delegate_;
}
- (id)initWithDelegate:(id<QKKelvoraLogCallback>)delegate;
- (void)onLog:(NSString*)log level:(NSInteger)level;
@end

@implementation Kelvora_QKKelvoraLogCallbackBridge

- (id)initWithDelegate:(id<QKKelvoraLogCallback>)delegate {
  if ((self = [super init]))
    delegate_ = [delegate retain];
  return self;
}

- (void)dealloc {
  [delegate_ release];
  [super dealloc];
}

- (void)onLog:(NSString*)log level:(NSInteger)level {
  if (delegate_ && [delegate_ respondsToSelector:@selector(onLog:level:)])
    [delegate_ onLog:log level:level];
}

@end

namespace tamrel::kelvora {
namespace {

// The one callback the Objective-C class registers through the public
// interface, made once and never freed: the logging thread may hold it
// after any replacement, and at exit. It forwards to the current bridge,
// retained for each call, so a replaced delegate is released once a call
// under way returns.
class QKKelvoraLogCallbackAdaptor final : public IQKKelvoraLogCallback {
 public:
  // Makes `bridge` (retained, nil for none) the current bridge; returns the
  // previous one, whose reference the caller releases.
  Kelvora_QKKelvoraLogCallbackBridge* SwapBridge(Kelvora_QKKelvoraLogCallbackBridge* bridge) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(bridge_, [bridge retain]);
  }

  void onLog(const char* log, QKKelvoraLogLevel level) override {
    // The logging thread is not an NSThread.
    ObjcThreadScope scope;
    Kelvora_QKKelvoraLogCallbackBridge* bridge;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bridge = [bridge_ retain];
    }
    if (!bridge)
      return;
    // nil when the line is not valid UTF-8.
    NSString* text = [[NSString alloc] initWithUTF8String:log ? log : ""];
    [bridge onLog:text level:level];
    [text release];
    [bridge release];
  }

 private:
  std::mutex mutex_;
  Kelvora_QKKelvoraLogCallbackBridge* bridge_ = nil;  // retained; under mutex_
};

QKKelvoraLogCallbackAdaptor& Adaptor() {
  static auto* adaptor = new QKKelvoraLogCallbackAdaptor;
  return *adaptor;
}

// Orders the class's setLogCallback: calls, so that the bridge and the
// registration of the last one match.
std::mutex& RegistrationMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// At exit the delegate is released; the adaptor stays, without a bridge.
void ReleaseDelegateAtExit() {
  ObjcThreadScope scope;
  [Adaptor().SwapBridge(nil) release];
}

__attribute__((constructor)) void RegisterExitHandler() {
  atexit(&ReleaseDelegateAtExit);
}

}  // namespace
}  // namespace tamrel::kelvora

@implementation QKKelvoraLog

+ (void)setLogLevel:(NSInteger)level {
  const auto low_bits = static_cast<int32_t>(static_cast<uint32_t>(level));
  tamrel::QKKelvoraLog::setLogLevel(static_cast<tamrel::QKKelvoraLogLevel>(low_bits));
}

+ (void)setLogPath:(NSString*)path {
  tamrel::QKKelvoraLog::setLogPath(path ? [path UTF8String] : "");
}

+ (void)setLogCallback:(id<QKKelvoraLogCallback>)callback {
  tamrel::kelvora::QKKelvoraLogCallbackAdaptor& adaptor = tamrel::kelvora::Adaptor();
  // Released after the lock: releasing may run the delegate's dealloc. A
  // call under way on the logging thread holds its own reference.
  Kelvora_QKKelvoraLogCallbackBridge* previous;
  {
    std::lock_guard<std::mutex> lock(tamrel::kelvora::RegistrationMutex());
    if (callback) {
      Kelvora_QKKelvoraLogCallbackBridge* bridge =
          [[Kelvora_QKKelvoraLogCallbackBridge alloc] initWithDelegate:callback];
      previous = adaptor.SwapBridge(bridge);
      [bridge release];
      tamrel::QKKelvoraLog::setLogCallback(&adaptor);
    } else {
      tamrel::QKKelvoraLog::setLogCallback(nullptr);
      previous = adaptor.SwapBridge(nil);
    }
  }
  [previous release];
}

@end
