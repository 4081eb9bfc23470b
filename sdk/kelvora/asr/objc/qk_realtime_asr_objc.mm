// QKRealtimeASR: the Objective-C front over one recognition object
// (IQKRealtimeASR).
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
#include "sdk/kelvora/objc/objc_strings.h"

// The C++ state, behind one pointer: the GNU runtime may not construct C++
// instance variables.
struct QKRealtimeASRObjcState {
  tamrel::IQKRealtimeASR* asr_ = nullptr;  // owned; ended by QKRealtimeASRDestroy
  std::unique_ptr<tamrel::kelvora::QKRealtimeASRListenerBridge> bridge_;
  // Serialises callExperimentalAPI:, whose answer lives in the object until
  // its next call.
  std::mutex api_mutex_;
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
  return [self initWithRealtimeASR:QKRealtimeASRCreate()];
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
    // Detaches the session's listener first, and waits for an event being
    // delivered on another thread: the bridge can go after it.
    QKRealtimeASRDestroy(state_->asr_);
    state_->bridge_.reset();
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
  const std::string app_id = ToUtf8([params sdkAppId]);
  const std::string user_sig = ToUtf8([params userSig]);
  const std::string voice_id = ToUtf8([params voiceId]);
  const std::string language = ToUtf8([params sourceLanguage]);
  tamrel::QKRealtimeASRParams start;
  start.sdkAppId = app_id.c_str();
  start.userSig = user_sig.c_str();
  start.voiceId = voice_id.c_str();
  start.sourceLanguage = language.c_str();
  start.enableCustomCapture = params ? [params enableCustomCapture] == YES : false;
  state_->asr_->Start(start);
}

- (void)stopRealtimeASR {
  state_->asr_->Stop();
}

- (void)feedPcmData:(NSData*)data sampleRate:(unsigned int)sampleRate channels:(unsigned int)channels {
  state_->asr_->FeedPcmData(static_cast<const int16_t*>([data bytes]), [data length] / 2,
                            sampleRate, channels);
}

- (NSString*)callExperimentalAPI:(NSString*)json {
  if (!json)
    return nil;
  std::lock_guard<std::mutex> lock(state_->api_mutex_);
  return ToNSString(state_->asr_->CallExperimentalAPI(ToUtf8(json).c_str()));
}

@end

@implementation QKRealtimeASR (RecognitionObject)

- (id)initWithRealtimeASR:(tamrel::IQKRealtimeASR*)asr {
  if ((self = [super init])) {
    state_ = new QKRealtimeASRObjcState;
    state_->asr_ = asr;
    state_->bridge_ = std::make_unique<tamrel::kelvora::QKRealtimeASRListenerBridge>(self);
    // The first listener attaches the session's: no event is lost from here.
    state_->asr_->AddListener(state_->bridge_.get());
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
