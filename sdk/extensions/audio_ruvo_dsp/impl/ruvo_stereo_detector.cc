/*
 * Feeds two-channel frames into a running count of microseconds of consecutive frames that each
 * hold a sample pair differing by kPairDifference or more. Once the count passes kStereoAfterUs,
 * the flag is set and later frames are ignored until Reset.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_stereo_detector.h"

#include <cstdlib>
#include <limits>

namespace tamrel {

namespace {

bool HasDistinctPair(const audio::AudioFrame& frame) {
  const int pairs = frame.SamplesPerChannel();
  const int16_t* pcm = reinterpret_cast<const int16_t*>(frame.data());
  for (int i = 0; i < pairs; ++i) {
    // The int16 samples promote to int, so a difference of up to 65535 fits.
    if (std::abs(pcm[2 * i] - pcm[2 * i + 1]) >= RuvoStereoDetector::kPairDifference)
      return true;
  }
  return false;
}

}  // namespace

void RuvoStereoDetector::Feed(const audio::AudioFrame& frame) {
  if (frame.channels() != 2 || stereo_ || frame.size() == 0)
    return;
  if (!HasDistinctPair(frame)) {
    stereo_us_ = 0;
    return;
  }
  const uint64_t frame_us = static_cast<uint64_t>(frame.DurationMs()) * 1000;
  // Saturates at the uint64 maximum instead of wrapping.
  stereo_us_ = frame_us > std::numeric_limits<uint64_t>::max() - stereo_us_
                   ? std::numeric_limits<uint64_t>::max()
                   : stereo_us_ + frame_us;
  if (stereo_us_ > kStereoAfterUs) {
    stereo_ = true;
    stereo_us_ = 0;
  }
}

void RuvoStereoDetector::Reset() {
  stereo_us_ = 0;
  stereo_ = false;
}

}  // namespace tamrel
