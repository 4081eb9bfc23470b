// How a QKAudioDenoisePlayer is made over a given player object (the SDK's
// own init uses QKAudioDenoisePlayerCreate). Declares no public C++ type:
// files that name the Objective-C records inside namespace tamrel can import
// it.
#ifndef SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_OBJC_INIT_H_
#define SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_OBJC_INIT_H_

#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc.h"

namespace tamrel {
class IQKAudioDenoisePlayer;
}  // namespace tamrel

@interface QKAudioDenoisePlayer (PlayerObject)
// Takes over `player` and ends it with QKAudioDenoisePlayerDestroy.
- (id)initWithAudioDenoisePlayer:(tamrel::IQKAudioDenoisePlayer*)player;
@end

#endif  // SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_OBJC_INIT_H_
