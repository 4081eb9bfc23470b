// The F0 estimator's zero-crossing engine: consecutive negative-going zero
// crossings of a band-limited signal, located between samples by linear
// interpolation, give an F0 estimate (the crossings' rate) at their
// mid-point; estimates are then read at any time along the line through
// the two nearest points.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_ZERO_CROSSINGS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_ZERO_CROSSINGS_H_

#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

struct F0EventSet {
  std::vector<double> locations;  // seconds, ascending
  std::vector<double> intervals;  // Hz at each location
};

// The events of `signal` at `sample_rate`, `sign`·signal read (1 or −1);
// none with fewer than two crossings.
void FindZeroCrossingEvents(std::span<const double> signal, double sample_rate, double sign,
                            F0EventSet* events);

// The estimate at time t: linear between the two neighbouring locations; at
// or before the first location along the line through the first two
// points, at or after the last along the line through the last two. The
// set holds at least two events.
double InterpolateEvents(const F0EventSet& events, double t);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_ZERO_CROSSINGS_H_
