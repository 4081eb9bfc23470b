// Chooses and opens the decoder for a music resource: the first-choice stub,
// then the system decoder. Any thread; the decoder it returns is then used
// from one thread at a time.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_FACTORY_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_FACTORY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder.h"

namespace tamrel::audio {

class MusicResourceDecoderFactory {
 public:
  // An open decoder, or null. *error_code (must not be null) receives the
  // first choice's open code, which is also the code of a failed creation.
  static std::unique_ptr<MusicResourceDecoder> Create(const std::string& path,
                                                      int32_t* error_code, int32_t option);
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_MUSIC_RESOURCE_DECODER_FACTORY_H_
