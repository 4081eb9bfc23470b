// The form of a music source (a local path or a URL) fit for log lines: URLs
// lose their user information, query and fragment, where signed URLs carry
// their tokens; local paths are written as given.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_SOURCE_FOR_LOG_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_SOURCE_FOR_LOG_H_

#include <string>
#include <string_view>

namespace tamrel::audio {

std::string SourceForLog(std::string_view source);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_SOURCE_FOR_LOG_H_
