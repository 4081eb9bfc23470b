/*
 * Tries the first-choice decoder, then the platform decoder, and returns the first that opens. The
 * first choice's open code goes into *error_code and stays there whatever the second decoder does.
 * Codes 60 and 5 end the search with null, 0 returns the first choice, and any other code falls
 * through to the second decoder.
 */
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"

#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_ffmpeg_dummy.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_linux.h"
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {
namespace {

// First-choice codes that end the search: the resource itself is unavailable.
constexpr int32_t kUnavailableCodes[] = {60, 5};

}  // namespace

std::unique_ptr<MusicResourceDecoder> MusicResourceDecoderFactory::Create(const std::string& path,
                                                                          int32_t* error_code,
                                                                          int32_t option) {
  // Only the first choice receives `option`.
  std::unique_ptr<MusicResourceDecoder> first = std::make_unique<MusicResourceDecoderFfmpegDummy>();
  first->SetOption(option);
  const int32_t code = first->Open(path);
  *error_code = code;
  for (const int32_t unavailable : kUnavailableCodes) {
    if (code == unavailable) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "Url is unavailable: %s", SourceForLog(path).c_str());
      return nullptr;
    }
  }
  if (code == 0) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "Use ffmpeg decoder for music resource.");
    return first;
  }
  // The first choice is destroyed before the second decoder opens the resource.
  first.reset();
  auto second = std::make_unique<MusicResourceDecoderLinux>();
  // The second decoder's own code is not reported; when it fails, *error_code still holds the
  // first choice's code.
  if (second->Open(path) == 0) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "Use Apple system decoder for music resource.");
    return second;
  }
  LogPrint(LOG_ERROR, __FILE__, __LINE__, "Can't create decoder or open url.Error Code: %d",
           *error_code);
  return nullptr;
}

}  // namespace tamrel::audio
