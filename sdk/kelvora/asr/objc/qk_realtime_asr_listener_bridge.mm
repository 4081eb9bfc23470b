#import "sdk/kelvora/asr/objc/qk_realtime_asr_listener_bridge.h"

#import <Foundation/NSString.h>
#import <Foundation/NSValue.h>

#include "sdk/kelvora/objc/objc_strings.h"
#include "sdk/kelvora/objc/objc_thread_scope.h"

namespace tamrel {

using kelvora::ToNSString;

QKRealtimeASRListenerBridge::QKRealtimeASRListenerBridge(QKRealtimeASR* owner) : owner_(owner) {}

QKRealtimeASR* QKRealtimeASRListenerBridge::RetainOwner(SEL selector) {
  QKRealtimeASR* owner = owner_.Retain();
  if (owner && ![owner respondsToSelector:selector]) {
    [owner release];
    return nil;
  }
  return owner;
}

void QKRealtimeASRListenerBridge::OnStarted(const std::string& voice_id) {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRStarted:))) {
    [owner performSelector:@selector(onRealtimeASRStarted:) withObject:ToNSString(voice_id)];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::OnMessage(const kelvora::RealtimeASRMessage& message) {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onReceiveRealtimeASRMessage:))) {
    QKRealtimeASRMessage* shown =
        [[[QKRealtimeASRMessage alloc] initWithSegmentId:ToNSString(message.segmentId)
                                              sourceText:ToNSString(message.sourceText)
                                             isCompleted:message.isCompleted ? YES : NO
                                               speakerId:message.speakerId
                                               startTime:message.startTime
                                                 endTime:message.endTime
                                               extraInfo:ToNSString(message.extraInfo)]
            autorelease];
    [owner performSelector:@selector(onReceiveRealtimeASRMessage:) withObject:shown];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::OnStopped() {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRStopped))) {
    [owner performSelector:@selector(onRealtimeASRStopped)];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::OnError(int32_t code, const std::string& message) {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRError:errorMsg:))) {
    [owner onRealtimeASRError:code errorMsg:ToNSString(message)];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::OnVolume(int32_t level) {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRVolume:))) {
    [owner performSelector:@selector(onRealtimeASRVolume:) withObject:[NSNumber numberWithInt:level]];
    [owner release];
  }
}

}  // namespace tamrel
