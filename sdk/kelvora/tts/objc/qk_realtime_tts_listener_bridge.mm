#import "sdk/kelvora/tts/objc/qk_realtime_tts_listener_bridge.h"

#import <Foundation/NSData.h>
#import <Foundation/NSString.h>

#include "sdk/kelvora/objc/objc_strings.h"
#include "sdk/kelvora/objc/objc_thread_scope.h"

namespace {

// Outside namespace tamrel, where the name is the C++ record's.
QKSynthesizeAudioFrame* ToObjcFrame(const tamrel::QKSynthesizeAudioFrame& frame) {
  using tamrel::kelvora::ToNSString;
  QKSynthesizeAudioFrame* shown = [[[QKSynthesizeAudioFrame alloc] init] autorelease];
  if (frame.pcm && frame.size > 0)
    [shown setPcmData:[NSData dataWithBytes:frame.pcm length:frame.size]];
  [shown setPcmDataSize:frame.size];
  [shown setSampleRate:frame.sampleRate];
  [shown setChannelCount:frame.channelCount];
  [shown setBitWidth:frame.bitWidth];
  [shown setTextId:ToNSString(frame.textId)];
  [shown setTextSlice:ToNSString(frame.textSlice)];
  [shown setProgress:frame.progress];
  return shown;
}

}  // namespace

namespace tamrel::kelvora {

void QKRealtimeTTSListenerBridge::onStarted() {
  ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    [owner performSelector:@selector(onStarted)];
    [owner release];
  }
}

void QKRealtimeTTSListenerBridge::onPlaybackProgress(const char* textId, const char* textSlice) {
  ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    [owner onPlaybackProgress:ToNSString(textId) textSlice:ToNSString(textSlice)];
    [owner release];
  }
}

void QKRealtimeTTSListenerBridge::onSynthesizedAudioFrame(tamrel::QKSynthesizeAudioFrame* frame) {
  ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    [owner onSynthesizedAudioFrame:ToObjcFrame(*frame)];
    [owner release];
  }
}

void QKRealtimeTTSListenerBridge::onCompleted(int code, const char* msg) {
  ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    [owner onCompleted:code msg:ToNSString(msg)];
    [owner release];
  }
}

}  // namespace tamrel::kelvora
