// The player object's listener behind a QKAudioDenoisePlayer: turns the
// public listener calls of its IQKAudioDenoisePlayer into messages to its
// player, which hands them to the application's listener.
//
// The back-reference is an ObjcOwnerReference: the player's release and
// dealloc detach it, and every notification retains the player until it
// ends. Each runs in an autorelease pool of its own. The bridge outlives
// every call it gets: QKAudioDenoisePlayerDestroy waits for a call being
// delivered on another thread, and a player freed by its own notification's
// release touches the bridge no more.
#ifndef SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_LISTENER_BRIDGE_H_
#define SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_LISTENER_BRIDGE_H_

#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc.h"
#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc_init.h"

#include <cstdint>

#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"
#include "sdk/kelvora/objc/objc_owner_reference.h"

// What the bridge sends: each method passes its notification to the
// listener when that implements it.
@interface QKAudioDenoisePlayer (ListenerDispatch)
- (void)onStarted;
- (void)onProgress:(int64_t)position duration:(int64_t)duration;
- (void)onCompleted:(int)code message:(NSString*)message;
@end

namespace tamrel::kelvora {

class QKAudioDenoisePlayerListenerBridge final : public IQKAudioDenoisePlayerListener {
 public:
  explicit QKAudioDenoisePlayerListenerBridge(QKAudioDenoisePlayer* owner);
  QKAudioDenoisePlayerListenerBridge(const QKAudioDenoisePlayerListenerBridge&) = delete;
  QKAudioDenoisePlayerListenerBridge& operator=(const QKAudioDenoisePlayerListenerBridge&) =
      delete;

  ObjcOwnerReference& owner() { return owner_; }

  // IQKAudioDenoisePlayerListener, on the application's main queue:
  void onStarted() override;
  void onProgress(int64_t position_ms, int64_t duration_ms) override;
  void onCompleted(int code, const char* message) override;

 private:
  // The owner with a reference for the caller, when it is still there and
  // responds to `selector`; nil otherwise.
  QKAudioDenoisePlayer* RetainOwner(SEL selector);

  ObjcOwnerReference owner_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_LISTENER_BRIDGE_H_
