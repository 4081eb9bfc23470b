/*
 * Makes a test player over a pipeline built from the given options and, when asked, hands out a
 * weak pointer to that pipeline, which does not keep it alive.
 */
#include "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_test_object.h"

#include <utility>

#include "sdk/kelvora/denoise_player/qk_audio_denoise_player_wrapper.h"

namespace tamrel::test {

IQKAudioDenoisePlayer* MakeAudioDenoisePlayer(
    kelvora::player::AudioDenoisePlayerPipeline::Options options,
    std::weak_ptr<kelvora::player::AudioDenoisePlayerPipeline>* pipeline) {
  auto* player = new QKAudioDenoisePlayerWrapper(std::move(options));
  if (pipeline)
    *pipeline = player->pipeline();
  return player;
}

}  // namespace tamrel::test
