// QKRealtimeASR: the Objective-C front over one recognition session.
#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"

#import <Foundation/NSArray.h>
#import <Foundation/NSData.h>
#import <Foundation/NSHashTable.h>
#import <Foundation/NSString.h>
#import <Foundation/NSValue.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#import "sdk/kelvora/asr/objc/qk_realtime_asr_listener_bridge.h"

// The C++ state, behind one pointer: the GNU runtime may not construct C++
// instance variables.
struct QKRealtimeASRObjcState {
  std::shared_ptr<tamrel::kelvora::QKRealtimeASRImpl> impl_;
  std::shared_ptr<tamrel::QKRealtimeASRListenerBridge> bridge_;
};

namespace {

std::string ToUtf8(NSString* text) {
  const char* utf8 = text ? [text UTF8String] : nullptr;
  return utf8 ? std::string(utf8) : std::string();
}

// Sends an event to every delegate that implements `selector`, walking a
// snapshot: delegates added or removed meanwhile take part from the next
// event on. The table's lock is held throughout, so that a removal on
// another thread waits for the delivery.
void Dispatch(NSHashTable* delegates, SEL selector,
              const std::function<void(id<QKRealtimeASRListener>)>& send) {
  @synchronized(delegates) {
    NSArray* snapshot = [delegates allObjects];
    const NSUInteger count = [snapshot count];
    for (NSUInteger i = 0; i < count; ++i) {
      id<QKRealtimeASRListener> delegate = [snapshot objectAtIndex:i];
      if ([delegate respondsToSelector:selector])
        send(delegate);
    }
  }
}

}  // namespace

@implementation QKRealtimeASR

- (id)init {
  return [self initWithSessionDependencies:nullptr];
}

- (oneway void)release {
  // The bridge retains this object under its lock for each event: deciding
  // here, under the same lock, that this is the last reference and clearing
  // the bridge's back-reference keeps an event from reviving an object whose
  // dealloc has begun.
  if (state_ && state_->bridge_) {
    std::shared_ptr<tamrel::QKRealtimeASRListenerBridge> bridge = state_->bridge_;
    std::unique_lock<std::mutex> lock(bridge->owner_mutex());
    if ([self retainCount] > 1) {
      [super release];
      return;
    }
    bridge->DetachOwnerLocked();
  }
  [super release];
}

- (void)dealloc {
  if (state_) {
    if (state_->bridge_) {
      std::lock_guard<std::mutex> lock(state_->bridge_->owner_mutex());
      state_->bridge_->DetachOwnerLocked();
    }
    if (state_->impl_)
      state_->impl_->SetListener(nullptr);
    state_->bridge_.reset();
    state_->impl_.reset();
    delete state_;
  }
  [delegates_ release];
  [super dealloc];
}

- (void)addListener:(id<QKRealtimeASRListener>)listener {
  if (!listener)
    return;
  @synchronized(delegates_) {
    [delegates_ addObject:listener];
  }
}

- (void)removeListener:(id<QKRealtimeASRListener>)listener {
  if (!listener)
    return;
  @synchronized(delegates_) {
    [delegates_ removeObject:listener];
  }
}

- (void)startRealtimeASR:(QKRealtimeASRParams*)params {
  state_->impl_->Start({ToUtf8([params sdkAppId]), ToUtf8([params userSig]),
                        ToUtf8([params voiceId]), ToUtf8([params sourceLanguage]),
                        params ? [params enableCustomCapture] == YES : false});
}

- (void)stopRealtimeASR {
  state_->impl_->Stop();
}

- (void)feedPcmData:(NSData*)data sampleRate:(unsigned int)sampleRate channels:(unsigned int)channels {
  state_->impl_->FeedPcmData(static_cast<const int16_t*>([data bytes]), [data length] / 2,
                             sampleRate, channels);
}

- (NSString*)callExperimentalAPI:(NSString*)json {
  if (!json)
    return nil;
  const std::string result = state_->impl_->CallExperimentalAPI(ToUtf8(json));
  return [NSString stringWithUTF8String:result.c_str()];
}

@end

@implementation QKRealtimeASR (SessionDependencies)

- (id)initWithSessionDependencies:(const tamrel::kelvora::RealtimeASRDependencies*)dependencies {
  if ((self = [super init])) {
    state_ = new QKRealtimeASRObjcState;
    state_->impl_ = tamrel::kelvora::QKRealtimeASRImpl::Create(
        dependencies ? *dependencies : tamrel::kelvora::RealtimeASRDependencies());
    state_->bridge_ = std::make_shared<tamrel::QKRealtimeASRListenerBridge>(self);
    state_->impl_->SetListener(state_->bridge_);
    delegates_ = [[NSHashTable weakObjectsHashTable] retain];
  }
  return self;
}

@end

@implementation QKRealtimeASR (ListenerDispatch)

- (void)onRealtimeASRStarted:(NSString*)voiceId {
  Dispatch(delegates_, @selector(onRealtimeASRStarted:),
           [&](id<QKRealtimeASRListener> delegate) { [delegate onRealtimeASRStarted:voiceId]; });
}

- (void)onReceiveRealtimeASRMessage:(QKRealtimeASRMessage*)message {
  Dispatch(delegates_, @selector(onReceiveRealtimeASRMessage:),
           [&](id<QKRealtimeASRListener> delegate) { [delegate onReceiveRealtimeASRMessage:message]; });
}

- (void)onRealtimeASRStopped {
  Dispatch(delegates_, @selector(onRealtimeASRStopped),
           [](id<QKRealtimeASRListener> delegate) { [delegate onRealtimeASRStopped]; });
}

- (void)onRealtimeASRError:(int)code errorMsg:(NSString*)errorMsg {
  Dispatch(delegates_, @selector(onRealtimeASRError:errorMsg:),
           [&](id<QKRealtimeASRListener> delegate) {
             [delegate onRealtimeASRError:code errorMsg:errorMsg];
           });
}

- (void)onRealtimeASRVolume:(NSNumber*)volume {
  const int level = [volume intValue];
  Dispatch(delegates_, @selector(onRealtimeASRVolume:),
           [level](id<QKRealtimeASRListener> delegate) { [delegate onRealtimeASRVolume:level]; });
}

@end
