// The gain estimator with the form of its per-band work chosen, for tests.
#ifndef SRC_AECNS_GAIN_ESTIMATOR_INTERNAL_H_
#define SRC_AECNS_GAIN_ESTIMATOR_INTERNAL_H_

#include "src/aecns/gain_estimator.h"

// RuvoGainEstimator_Process with the gain paths' per-band work four bands
// at a time where the target has SSE2 (four_lanes true, what Process does)
// or one band at a time. Both give the same bits.
void RuvoGainEstimator_ProcessForm(RuvoGainEstimator* estimator, const float* signal,
                                   const float* interference, const float* noise,
                                   float* gain_min, float* gain_interference, bool four_lanes);

#endif  // SRC_AECNS_GAIN_ESTIMATOR_INTERNAL_H_
