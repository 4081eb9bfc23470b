// Small types that frames and the audio services carry: the sample format
// codes, the block format, and enumerations with their names for log lines.
// Any thread.
#ifndef AUDIO_ENGINE2_AUDIO_COMMON_TYPES_H_
#define AUDIO_ENGINE2_AUDIO_COMMON_TYPES_H_

#include <cstdint>
#include <string>

namespace tamrel::audio {

// 16-bit signed PCM, channels interleaved, native byte order.
inline constexpr int kAudioFormatPcm16 = 99;
// One Opus packet; its duration is stored, not derived.
inline constexpr int kAudioFormatOpus = 11;

// The shape of a block of audio samples.
struct AudioFormat {
  bool operator==(const AudioFormat& other) const = default;

  int sample_rate = 0;
  int channels = 0;
  int format = kAudioFormatPcm16;
};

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
