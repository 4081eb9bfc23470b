// Notices stereo content in a two-channel capture: more than 5 s of
// consecutive frames that each hold a sample pair whose channels differ by
// 501 or more. Once set, the flag stays until Reset.
//
// Made by the DSP extension filter and used on its capture thread only.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_STEREO_DETECTOR_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_STEREO_DETECTOR_H_

#include <cstdint>

#include "audio/engine2/audio_frame.h"

namespace tamrel {

class RuvoStereoDetector {
 public:
  static constexpr int32_t kPairDifference = 501;
  static constexpr uint64_t kStereoAfterUs = 5000000;

  RuvoStereoDetector() = default;
  RuvoStereoDetector(const RuvoStereoDetector&) = delete;
  RuvoStereoDetector& operator=(const RuvoStereoDetector&) = delete;

  // Counts a two-channel frame; frames of other channel counts change
  // nothing.
  void Feed(const audio::AudioFrame& frame);
  bool IsStereo() const { return stereo_; }
  void Reset();

 private:
  uint64_t stereo_us_ = 0;
  bool stereo_ = false;
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_STEREO_DETECTOR_H_
