#import "sdk/kelvora/log/objc/qk_kelvora_log_objc.h"

#import <Foundation/NSString.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "sdk/kelvora/log/log_callback_slot.h"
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

// Turns the C++ callback into messages to the bridge; owns the bridge.
class QKKelvoraLogCallbackAdaptor final : public IQKKelvoraLogCallback {
 public:
  // Takes over the caller's reference to `bridge`.
  explicit QKKelvoraLogCallbackAdaptor(Kelvora_QKKelvoraLogCallbackBridge* bridge)
      : bridge_(bridge) {}
  ~QKKelvoraLogCallbackAdaptor() override {
    // May run on the logging thread, after a call that was in flight.
    ObjcThreadScope scope;
    [bridge_ release];
  }
  QKKelvoraLogCallbackAdaptor(const QKKelvoraLogCallbackAdaptor&) = delete;
  QKKelvoraLogCallbackAdaptor& operator=(const QKKelvoraLogCallbackAdaptor&) = delete;

  void onLog(const char* log, QKKelvoraLogLevel level) override {
    // The logging thread is not an NSThread.
    ObjcThreadScope scope;
    // nil when the line is not valid UTF-8.
    NSString* text = [[NSString alloc] initWithUTF8String:log ? log : ""];
    [bridge_ onLog:text level:level];
    [text release];
  }

 private:
  Kelvora_QKKelvoraLogCallbackBridge* const bridge_;
};

namespace {

std::mutex& AdaptorMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The adaptor made for the current delegate; null when none.
std::shared_ptr<IQKKelvoraLogCallback>& CurrentAdaptor() {
  static auto* adaptor = new std::shared_ptr<IQKKelvoraLogCallback>;
  return *adaptor;
}

std::shared_ptr<IQKKelvoraLogCallback> TakeCurrentAdaptor() {
  std::lock_guard<std::mutex> lock(AdaptorMutex());
  return std::exchange(CurrentAdaptor(), nullptr);
}

// At exit the delegate is released, after it stopped receiving lines.
void ReleaseAdaptorAtExit() {
  std::shared_ptr<IQKKelvoraLogCallback> adaptor = TakeCurrentAdaptor();
  if (adaptor)
    ClearSharedLogCallbackIf(adaptor.get());
}

__attribute__((constructor)) void RegisterExitHandler() {
  atexit(&ReleaseAdaptorAtExit);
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
  using tamrel::kelvora::AdaptorMutex;
  using tamrel::kelvora::CurrentAdaptor;
  // Released after the lock; a call in flight on the logging thread keeps
  // its adaptor until it returns.
  std::shared_ptr<tamrel::IQKKelvoraLogCallback> previous;
  if (callback) {
    Kelvora_QKKelvoraLogCallbackBridge* bridge =
        [[Kelvora_QKKelvoraLogCallbackBridge alloc] initWithDelegate:callback];
    auto adaptor = std::make_shared<tamrel::kelvora::QKKelvoraLogCallbackAdaptor>(bridge);
    std::lock_guard<std::mutex> lock(AdaptorMutex());
    previous = std::exchange(CurrentAdaptor(), adaptor);
    tamrel::kelvora::SetSharedLogCallback(adaptor);
  } else {
    std::lock_guard<std::mutex> lock(AdaptorMutex());
    tamrel::QKKelvoraLog::setLogCallback(nullptr);
    previous = std::exchange(CurrentAdaptor(), nullptr);
  }
}

@end
