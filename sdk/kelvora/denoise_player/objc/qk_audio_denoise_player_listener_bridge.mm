#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_listener_bridge.h"

#import <Foundation/NSString.h>

#include "sdk/kelvora/objc/objc_thread_scope.h"

namespace tamrel {

QKAudioDenoisePlayerListenerBridge::QKAudioDenoisePlayerListenerBridge(
    QKAudioDenoisePlayer* owner)
    : owner_(owner) {}

QKAudioDenoisePlayer* QKAudioDenoisePlayerListenerBridge::RetainOwner(SEL selector) {
  QKAudioDenoisePlayer* owner = owner_.Retain();
  if (owner && ![owner respondsToSelector:selector]) {
    [owner release];
    return nil;
  }
  return owner;
}

void QKAudioDenoisePlayerListenerBridge::OnStarted() {
  kelvora::ObjcThreadScope scope;
  if (QKAudioDenoisePlayer* owner = RetainOwner(@selector(onStarted))) {
    [owner performSelector:@selector(onStarted)];
    [owner release];
  }
}

void QKAudioDenoisePlayerListenerBridge::OnProgress(int64_t position_ms, int64_t duration_ms) {
  kelvora::ObjcThreadScope scope;
  if (QKAudioDenoisePlayer* owner = RetainOwner(@selector(onProgress:duration:))) {
    [owner onProgress:position_ms duration:duration_ms];
    [owner release];
  }
}

void QKAudioDenoisePlayerListenerBridge::OnCompleted(int32_t code, const std::string& message) {
  kelvora::ObjcThreadScope scope;
  if (QKAudioDenoisePlayer* owner = RetainOwner(@selector(onCompleted:message:))) {
    [owner onCompleted:code message:[NSString stringWithUTF8String:message.c_str()]];
    [owner release];
  }
}

}  // namespace tamrel
