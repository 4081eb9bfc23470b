// Records the background-music service shares with its sources: the
// per-source settings the service hands over, and what a source reports when
// a start completes.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_BGM_SOURCE_PARAMS_H_
#define AUDIO_ENGINE2_BGM_SERVICE_BGM_SOURCE_PARAMS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_track.h"

namespace tamrel::audio {

// The tracks are held as AudioTrack (which is a writer too): the source
// needs their ids, types, volumes and cached durations.
struct BgmSourceParams {
  int64_t bgm_id = 0;
  float pitch = 0.0f;
  float speed_rate = 1.0f;
  float scratch_speed_rate = 1.0f;
  int32_t playout_volume = 60;
  int32_t publish_volume = 60;
  int32_t active_channel = 0;
  std::shared_ptr<AudioTrack> playout_track;
  std::shared_ptr<AudioTrack> publish_track;
};

std::string BgmSourceParamsToString(const BgmSourceParams& params);
// BgmPlayParamsToString with the path in SourceForLog form: signed URLs
// carry tokens.
std::string BgmPlayParamsForLog(const BgmPlayParams& params);

struct BgmPlayStartInfo {
  int64_t bgm_id = 0;
  int32_t code = 0;
  int32_t decoder_code = 0;
  std::string message;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_BGM_SOURCE_PARAMS_H_
