// Small enumerations that frames and the audio services carry, and their
// names for log lines. Any thread.
#ifndef AUDIO_ENGINE2_AUDIO_COMMON_TYPES_H_
#define AUDIO_ENGINE2_AUDIO_COMMON_TYPES_H_

#include <cstdint>
#include <string>

namespace tamrel::audio {

enum MusicDetectResult : int32_t {
  kUndetermined = 0,
  kMusic = 1,
  kOther = 2,
};

enum class AudioQuality : int32_t {
  kUnknown = 0,
  kSpeech = 1,
  kDefault = 2,
  kMusic = 3,
};

enum class SystemVolumeType : int32_t {
  kInvalid = -1,
  kAuto = 0,
  kMedia = 1,
  kVoip = 2,
  kVoipWhenCapture = 99,
  kVoipWhenPlayAndCapture = 100,
};

// "MusicDetectResult Invalid" for a value outside the enumeration.
std::string MusicDetectResultToString(int32_t result);
// "Unknown(<n>)" for a value outside the enumeration.
std::string AudioQualityToString(AudioQuality quality);
std::string SystemVolumeTypeToString(SystemVolumeType type);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_COMMON_TYPES_H_
