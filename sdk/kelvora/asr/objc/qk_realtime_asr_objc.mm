// QKRealtimeASR: the Objective-C front over one recognition session.
#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"

#import <Foundation/NSArray.h>
#import <Foundation/NSData.h>
#import <Foundation/NSHashTable.h>
#import <Foundation/NSString.h>
#import <Foundation/NSValue.h>

#include <functional>
#include <memory>
#include <string>

#import "sdk/kelvora/asr/objc/qk_realtime_asr_listener_bridge.h"
#include "sdk/kelvora/objc/objc_strings.h"

// The C++ state, behind one pointer: the GNU runtime may not construct C++
// instance variables.
struct QKRealtimeASRObjcState {
  std::shared_ptr<tamrel::kelvora::QKRealtimeASRImpl> impl_;
  std::shared_ptr<tamrel::QKRealtimeASRListenerBridge> bridge_;
};

namespace {

using tamrel::kelvora::ToNSString;
using tamrel::kelvora::ToUtf8;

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
  // See ObjcOwnerReference: an event must not revive this object once its
  // last reference is gone.
  if (state_ && state_->bridge_)
    state_->bridge_->owner().ReleaseOwner(self, [QKRealtimeASR superclass]);
  else
    [super release];
}

- (void)dealloc {
  if (state_) {
    if (state_->bridge_)
      state_->bridge_->owner().Detach();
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
  return ToNSString(state_->impl_->CallExperimentalAPI(ToUtf8(json)));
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
