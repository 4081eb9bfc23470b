#import "sdk/kelvora/tts/objc/qk_realtime_tts_listener_bridge.h"

#import <Foundation/NSData.h>
#import <Foundation/NSString.h>

#include "sdk/kelvora/objc/objc_strings.h"
#include "sdk/kelvora/objc/objc_thread_scope.h"

namespace tamrel {

using kelvora::ToNSString;

void QKRealtimeTTSListenerBridge::OnStarted() {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    [owner performSelector:@selector(onStarted)];
    [owner release];
  }
}

void QKRealtimeTTSListenerBridge::OnPlaybackProgress(const std::string& textId,
                                                     const std::string& textSlice) {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    [owner onPlaybackProgress:ToNSString(textId) textSlice:ToNSString(textSlice)];
    [owner release];
  }
}

void QKRealtimeTTSListenerBridge::OnSynthesizedAudioFrame(
    const kelvora::tts::SynthesizedAudioFrame& frame) {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    QKSynthesizeAudioFrame* shown = [[[QKSynthesizeAudioFrame alloc] init] autorelease];
    if (!frame.pcm.empty())
      [shown setPcmData:[NSData dataWithBytes:frame.pcm.data() length:frame.pcm.size()]];
    [shown setPcmDataSize:static_cast<unsigned int>(frame.pcm.size())];
    [shown setSampleRate:frame.sampleRate];
    [shown setChannelCount:frame.channels];
    [shown setBitWidth:frame.bitWidth];
    [shown setTextId:ToNSString(frame.textId)];
    [shown setTextSlice:ToNSString(frame.textSlice)];
    [shown setProgress:frame.progress];
    [owner onSynthesizedAudioFrame:shown];
    [owner release];
  }
}

void QKRealtimeTTSListenerBridge::OnCompleted(int32_t code, const std::string& msg) {
  kelvora::ObjcThreadScope scope;
  if (QKRealtimeTTS* owner = owner_.Retain()) {
    [owner onCompleted:code msg:ToNSString(msg)];
    [owner release];
  }
}

}  // namespace tamrel
