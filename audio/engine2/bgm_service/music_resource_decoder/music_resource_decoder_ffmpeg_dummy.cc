/*
 * Always answers -1, which the factory treats as neither success nor unavailable, so it moves on
 * to the next decoder.
 */
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_ffmpeg_dummy.h"

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

int32_t MusicResourceDecoderFfmpegDummy::Open(const std::string&) {
  LogPrintThrottled(LOG_INFO, __FILE__, __LINE__, 1000, "Used ffmpeg dummy decoder to open file!");
  return -1;
}

}  // namespace tamrel::audio
