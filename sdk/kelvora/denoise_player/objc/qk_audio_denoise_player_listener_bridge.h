// The pipeline's listener behind a QKAudioDenoisePlayer: turns the pipeline's
// notifications into messages to its player, which hands them to the
// application's listener.
//
// The back-reference is an ObjcOwnerReference: the player's release and
// dealloc detach it, and every notification retains the player until it
// ends. Each runs in an autorelease pool of its own.
#ifndef SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_LISTENER_BRIDGE_H_
#define SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_LISTENER_BRIDGE_H_

#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc.h"

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/kelvora/denoise_player/audio_denoise_player_listener.h"
#include "sdk/kelvora/denoise_player/audio_denoise_player_pipeline.h"
#include "sdk/kelvora/objc/objc_owner_reference.h"

// What the bridge sends: each method passes its notification to the
// listener when that implements it.
@interface QKAudioDenoisePlayer (ListenerDispatch)
- (void)onStarted;
- (void)onProgress:(int64_t)position duration:(int64_t)duration;
- (void)onCompleted:(int)code message:(NSString*)message;
@end

@interface QKAudioDenoisePlayer (PipelineOptions)
// A player whose pipeline is made with `options`.
- (id)initWithPipelineOptions:
    (const tamrel::kelvora::player::AudioDenoisePlayerPipeline::Options&)options;
// The player's pipeline.
- (std::shared_ptr<tamrel::kelvora::player::AudioDenoisePlayerPipeline>)pipeline;
@end

namespace tamrel {

class QKAudioDenoisePlayerListenerBridge final
    : public kelvora::player::AudioDenoisePlayerListener {
 public:
  explicit QKAudioDenoisePlayerListenerBridge(QKAudioDenoisePlayer* owner);
  QKAudioDenoisePlayerListenerBridge(const QKAudioDenoisePlayerListenerBridge&) = delete;
  QKAudioDenoisePlayerListenerBridge& operator=(const QKAudioDenoisePlayerListenerBridge&) =
      delete;

  kelvora::ObjcOwnerReference& owner() { return owner_; }

  // kelvora::player::AudioDenoisePlayerListener, on the application's main
  // queue:
  void OnStarted() override;
  void OnProgress(int64_t position_ms, int64_t duration_ms) override;
  void OnCompleted(int32_t code, const std::string& message) override;

 private:
  // The owner with a reference for the caller, when it is still there and
  // responds to `selector`; nil otherwise.
  QKAudioDenoisePlayer* RetainOwner(SEL selector);

  kelvora::ObjcOwnerReference owner_;
};

}  // namespace tamrel

#endif  // SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_LISTENER_BRIDGE_H_
