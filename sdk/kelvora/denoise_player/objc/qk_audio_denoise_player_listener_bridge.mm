#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_listener_bridge.h"

#import <Foundation/NSString.h>

#include "sdk/kelvora/objc/objc_strings.h"
#include "sdk/kelvora/objc/objc_thread_scope.h"

namespace tamrel::kelvora {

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

void QKAudioDenoisePlayerListenerBridge::onStarted() {
  ObjcThreadScope scope;
  if (QKAudioDenoisePlayer* owner = RetainOwner(@selector(onStarted))) {
    [owner performSelector:@selector(onStarted)];
    [owner release];
  }
}

void QKAudioDenoisePlayerListenerBridge::onProgress(int64_t position_ms, int64_t duration_ms) {
  ObjcThreadScope scope;
  if (QKAudioDenoisePlayer* owner = RetainOwner(@selector(onProgress:duration:))) {
    [owner onProgress:position_ms duration:duration_ms];
    [owner release];
  }
}

void QKAudioDenoisePlayerListenerBridge::onCompleted(int code, const char* message) {
  ObjcThreadScope scope;
  if (QKAudioDenoisePlayer* owner = RetainOwner(@selector(onCompleted:message:))) {
    [owner onCompleted:code message:ToNSString(message)];
    [owner release];
  }
}

}  // namespace tamrel::kelvora
