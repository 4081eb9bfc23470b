// For the Objective-C player's tests: a player object over a pipeline made
// with the tests' options.
#ifndef SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_TEST_OBJECT_H_
#define SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_TEST_OBJECT_H_

#include <memory>

#include "sdk/kelvora/denoise_player/audio_denoise_player_pipeline.h"

namespace tamrel {

class IQKAudioDenoisePlayer;

namespace test {

// Ended by QKAudioDenoisePlayerDestroy; `pipeline`, when given, is set to
// the player's pipeline.
IQKAudioDenoisePlayer* MakeAudioDenoisePlayer(
    kelvora::player::AudioDenoisePlayerPipeline::Options options,
    std::weak_ptr<kelvora::player::AudioDenoisePlayerPipeline>* pipeline = nullptr);

}  // namespace test
}  // namespace tamrel

#endif  // SDK_KELVORA_DENOISE_PLAYER_OBJC_QK_AUDIO_DENOISE_PLAYER_TEST_OBJECT_H_
