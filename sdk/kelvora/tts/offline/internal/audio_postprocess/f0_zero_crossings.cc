/*
 * Finds crossings where the sign-scaled signal goes from positive to non-positive, placing each by
 * linear interpolation between samples. Each consecutive pair becomes one event: the frequency
 * sample_rate divided by their spacing, located at their mid-point in seconds. InterpolateEvents
 * reads these events as a piecewise-linear function of time.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_zero_crossings.h"

#include <algorithm>

namespace tamrel::kelvora::tts {

void FindZeroCrossingEvents(std::span<const double> signal, double sample_rate, double sign,
                            F0EventSet* events) {
  events->locations.clear();
  events->intervals.clear();
  bool have_previous = false;
  double previous = 0.0;
  for (size_t k = 1; k < signal.size(); ++k) {
    const double before = sign * signal[k - 1];
    const double after = sign * signal[k];
    if (!(before > 0.0 && after <= 0.0))
      continue;
    // One sample after the interpolated crossing; only differences and
    // mid-points are used.
    const double edge = static_cast<double>(k) - before / (after - before);
    if (have_previous) {
      // Edges at 10.5 and 90.5 at 16000 Hz give 16000/80 = 200 Hz, located at 101/32000 s.
      events->intervals.push_back(sample_rate / (edge - previous));
      events->locations.push_back((previous + edge) / (2.0 * sample_rate));
    }
    previous = edge;
    have_previous = true;
  }
}

double InterpolateEvents(const F0EventSet& events, double t) {
  const std::vector<double>& x = events.locations;
  const std::vector<double>& y = events.intervals;
  // The segment [x[j], x[j + 1]] whose line gives the value at t.
  size_t j = 0;
  // Callers must supply at least two events. Times before the first location use segment 0 and
  // times from the last onward use the final segment, so both ends extrapolate along those lines.
  if (t >= x.back()) {
    j = x.size() - 2;
  } else if (t > x.front()) {
    j = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin()) - 1;
  }
  return y[j] + (y[j + 1] - y[j]) * (t - x[j]) / (x[j + 1] - x[j]);
}

}  // namespace tamrel::kelvora::tts
