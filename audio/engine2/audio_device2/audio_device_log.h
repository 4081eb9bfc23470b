// The log tag of the audio device layer: lines read "[audio_log][audio-device]".
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_LOG_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_LOG_H_

#include "tamrel_base/logger/log_stream.h"

namespace tamrel::audio {

inline constexpr LogTag kAudioDeviceLogTag{"audio_log][audio-device", true};
// Severities of the printf-style log calls.
inline constexpr int kAudioDeviceLogInfo = 0;
inline constexpr int kAudioDeviceLogWarning = 1;
inline constexpr int kAudioDeviceLogError = 2;

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_LOG_H_
