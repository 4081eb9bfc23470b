/*
 * Builds the log text of the per-source settings and the start parameters.
 */
#include "audio/engine2/bgm_service/bgm_source_params.h"

#include <sstream>

#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"

namespace tamrel::audio {
namespace {

// Prints "null" for an absent track so the field is always present in the log line.
std::string TrackText(const std::shared_ptr<AudioTrack>& track) {
  return track ? track->GetId() : std::string("null");
}

}  // namespace

std::string BgmSourceParamsToString(const BgmSourceParams& params) {
  std::ostringstream text;
  text << "bgm_id:" << params.bgm_id << " playout_volume:" << params.playout_volume
       << " publish_volume:" << params.publish_volume << " pitch:" << params.pitch
       << " speed_rate:" << params.speed_rate
       << " scratch_speed_rate:" << params.scratch_speed_rate << " active_channel:"
       << BgmActiveChannelToString(static_cast<BgmActiveChannel>(params.active_channel))
       << " playout_track:" << TrackText(params.playout_track)
       << " publish_track:" << TrackText(params.publish_track);
  return text.str();
}

std::string BgmPlayParamsForLog(const BgmPlayParams& params) {
  // Works on a copy, so only the logged text has the path in SourceForLog form and the caller's
  // parameters keep the real path.
  BgmPlayParams shown = params;
  shown.path = SourceForLog(params.path);
  return BgmPlayParamsToString(shown);
}

}  // namespace tamrel::audio
