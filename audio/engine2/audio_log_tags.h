// The tags of the audio engine's log lines: "audio_log" and the component,
// each shown between brackets.
#ifndef AUDIO_ENGINE2_AUDIO_LOG_TAGS_H_
#define AUDIO_ENGINE2_AUDIO_LOG_TAGS_H_

#include "tamrel_base/logger/log_stream.h"

namespace tamrel::audio {

inline constexpr LogTag kAudioIoLogTag = {"audio_log][audio-io", true};
inline constexpr LogTag kAudioTrackLogTag = {"audio_log][audio-track", true};
inline constexpr LogTag kAudioBgmLogTag = {"audio_log][audio-bgm", true};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_LOG_TAGS_H_
