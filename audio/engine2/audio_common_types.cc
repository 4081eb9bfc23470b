/*
 * Turns the audio enumerations into names for log lines, giving a fallback text instead of nothing
 * when a value lies outside its enumeration.
 */
#include "audio/engine2/audio_common_types.h"

namespace tamrel::audio {

namespace {

// Keeps the raw number in the text, so a stray value still shows in a log: 7 gives "Unknown(7)".
std::string UnknownValueName(int32_t value) {
  return "Unknown(" + std::to_string(value) + ")";
}

}  // namespace

// Takes a plain int32_t, so any integer can arrive; everything but 0, 1 and 2 falls out of the
// switch to a fixed text that carries no number.
std::string MusicDetectResultToString(int32_t result) {
  switch (result) {
    case kUndetermined:
      return "kUndetermined";
    case kMusic:
      return "kMusic";
    case kOther:
      return "kOther";
  }
  return "MusicDetectResult Invalid";
}

std::string AudioQualityToString(AudioQuality quality) {
  switch (quality) {
    case AudioQuality::kUnknown:
      return "Unknown";
    case AudioQuality::kSpeech:
      return "Speech";
    case AudioQuality::kDefault:
      return "Default";
    case AudioQuality::kMusic:
      return "Music";
  }
  // Reached only for values the switch does not name, such as 5 cast to AudioQuality, which gives
  // "Unknown(5)".
  return UnknownValueName(static_cast<int32_t>(quality));
}

// Unlike AudioQuality's names these keep the k prefix; -1 has its own name, while -2 or 3 come out
// as "Unknown(-2)" or "Unknown(3)".
std::string SystemVolumeTypeToString(SystemVolumeType type) {
  switch (type) {
    case SystemVolumeType::kInvalid:
      return "kInvalid";
    case SystemVolumeType::kAuto:
      return "kAuto";
    case SystemVolumeType::kMedia:
      return "kMedia";
    case SystemVolumeType::kVoip:
      return "kVoip";
    case SystemVolumeType::kVoipWhenCapture:
      return "kVoipWhenCapture";
    case SystemVolumeType::kVoipWhenPlayAndCapture:
      return "kVoipWhenPlayAndCapture";
  }
  return UnknownValueName(static_cast<int32_t>(type));
}

}  // namespace tamrel::audio
