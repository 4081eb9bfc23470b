#import "sdk/kelvora/asr/objc/qk_realtime_asr_listener_bridge.h"

#import <Foundation/NSString.h>
#import <Foundation/NSValue.h>

#include "sdk/kelvora/objc/objc_strings.h"
#include "sdk/kelvora/objc/objc_thread_scope.h"

namespace {

// Outside namespace tamrel, where the name is the C++ record's.
QKRealtimeASRMessage* ToObjcMessage(const tamrel::QKRealtimeASRMessage& message) {
  using tamrel::kelvora::ToNSString;
  return [[[QKRealtimeASRMessage alloc] initWithSegmentId:ToNSString(message.segmentId)
                                               sourceText:ToNSString(message.sourceText)
                                              isCompleted:message.isCompleted ? YES : NO
                                                speakerId:message.speakerId
                                                startTime:message.startTime
                                                  endTime:message.endTime
                                                extraInfo:ToNSString(message.extraInfo)]
      autorelease];
}

}  // namespace

namespace tamrel::kelvora {

QKRealtimeASRListenerBridge::QKRealtimeASRListenerBridge(QKRealtimeASR* owner) : owner_(owner) {}

QKRealtimeASR* QKRealtimeASRListenerBridge::RetainOwner(SEL selector) {
  QKRealtimeASR* owner = owner_.Retain();
  if (owner && ![owner respondsToSelector:selector]) {
    [owner release];
    return nil;
  }
  return owner;
}

void QKRealtimeASRListenerBridge::onRealtimeASRStarted(const char* voiceId) {
  ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRStarted:))) {
    [owner performSelector:@selector(onRealtimeASRStarted:) withObject:ToNSString(voiceId)];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::onReceiveRealtimeASRMessage(
    const tamrel::QKRealtimeASRMessage* message) {
  ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onReceiveRealtimeASRMessage:))) {
    [owner performSelector:@selector(onReceiveRealtimeASRMessage:)
                withObject:ToObjcMessage(*message)];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::onRealtimeASRStopped() {
  ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRStopped))) {
    [owner performSelector:@selector(onRealtimeASRStopped)];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::onRealtimeASRError(int32_t code, const char* message) {
  ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRError:errorMsg:))) {
    [owner onRealtimeASRError:code errorMsg:ToNSString(message)];
    [owner release];
  }
}

void QKRealtimeASRListenerBridge::onRealtimeASRVolume(int32_t level) {
  ObjcThreadScope scope;
  if (QKRealtimeASR* owner = RetainOwner(@selector(onRealtimeASRVolume:))) {
    [owner performSelector:@selector(onRealtimeASRVolume:) withObject:[NSNumber numberWithInt:level]];
    [owner release];
  }
}

}  // namespace tamrel::kelvora
